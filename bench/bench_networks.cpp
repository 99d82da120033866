// Bare inference time of the SDK's networks: each network alone on a fixed input of its size,
// without crops, warps or conversions, every output blob extracted. bench_checks.py prints
// these next to the time of the whole check; bench_network_threads.py runs it at several
// team sizes.
//
//   bench_networks MODELS_DIR [RUNS [THREADS [NAME...]]]
//
// THREADS 0 (the default) runs each network on its module's team: the thread cap lowered to
// the worker-thread count; another number runs every network on a team of that size,
// whatever its cap. A network stops warming up after 5 s, and measuring after 5 s once it
// has run 3 times. NAMEs are catalogue names (face_detector, lite, kvv4, spoof_chip, ...);
// without them the face-check networks run. Prints one line per network:
// "<name> <median milliseconds> <threads>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <net.h>

#include "util/teams/thread_count.h"
#include "vision/network_catalog.h"
#include "vision/network_loader.h"

namespace {

using namespace Kestrova;

constexpr int kWarmUpRuns = 3;
constexpr int kDefaultRuns = 20;
constexpr double kMaxMillisecondsPerNetwork = 5000.0;
constexpr std::size_t kMinRuns = 3;
// The networks fed any size get the input of a 1920 x 1080 frame: scaled by 16 / 40 for the
// face detector (default smallest face), to the longest side of 512 for the object detector.
constexpr int kFrameFaceDetectorWidth = 768;
constexpr int kFrameFaceDetectorHeight = 432;
constexpr int kFrameObjectDetectorWidth = kObjectDetectorLongestSide;
constexpr int kFrameObjectDetectorHeight = 288;

ncnn::Mat benchInput(NetworkId id, const NetworkEntry& entry)
{
    ncnn::Mat in;
    if (id == NetworkId::FaceDetector) {
        in.create(kFrameFaceDetectorWidth, kFrameFaceDetectorHeight, 3);
    } else if (id == NetworkId::ObjectDetector) {
        in.create(kFrameObjectDetectorWidth, kFrameObjectDetectorHeight, 3);
    } else {
        const BlobShape& shape = entry.input.shapes.front();
        in = shape.dims == 1 ? ncnn::Mat(shape.w) : ncnn::Mat(shape.w, shape.h, shape.c);
    }
    in.fill(0.5f);
    return in;
}

// Every output blob of the network, as a module extracting several would. An output may be
// empty (the object detector's rows when it finds nothing).
bool runOnce(const LoadedNetwork& network, const NetworkEntry& entry, const ncnn::Mat& in)
{
    ncnn::Extractor extractor = network.net().create_extractor();
    extractor.set_light_mode(true);
    if (extractor.input(entry.input.blob.c_str(), in) != 0) {
        return false;
    }
    for (const char* output : network.net().output_names()) {
        ncnn::Mat out;
        if (extractor.extract(output, out) != 0) {
            return false;
        }
    }
    return true;
}

double timedRun(const LoadedNetwork& network, const NetworkEntry& entry, const ncnn::Mat& in)
{
    const auto start = std::chrono::steady_clock::now();
    const bool ran = runOnce(network, entry, in);
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    if (!ran) {
        std::fprintf(stderr, "network %s gave no output\n", entry.name);
        std::exit(1);
    }
    return elapsed.count();
}

// A starved network can take seconds per run: warming up and measuring each stop at the
// time budget (measuring once it has kMinRuns runs).
double medianMilliseconds(const LoadedNetwork& network, const NetworkEntry& entry, const ncnn::Mat& in, int runs)
{
    double warming = 0.0;
    for (int run = 0; run < kWarmUpRuns && warming < kMaxMillisecondsPerNetwork; ++run) {
        warming += timedRun(network, entry, in);
    }
    std::vector<double> times;
    double spent = 0.0;
    while (times.size() < static_cast<std::size_t>(runs) &&
           (spent < kMaxMillisecondsPerNetwork || times.size() < kMinRuns)) {
        times.push_back(timedRun(network, entry, in));
        spent += times.back();
    }
    const auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
    std::nth_element(times.begin(), middle, times.end());
    return *middle;
}

NetworkId networkNamed(const char* name)
{
    const std::vector<NetworkEntry>& catalog = networkCatalog();
    for (std::size_t i = 0; i < catalog.size(); ++i) {
        if (std::strcmp(catalog[i].name, name) == 0) {
            return static_cast<NetworkId>(i);
        }
    }
    std::fprintf(stderr, "no network named %s\n", name);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODELS_DIR [RUNS [THREADS [NAME...]]]\n", argv[0]);
        return 2;
    }
    const std::string modelsPath = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : kDefaultRuns;
    const int threads = argc > 3 ? std::max(0, std::atoi(argv[3])) : 0;
    std::vector<NetworkId> ids;
    for (int i = 4; i < argc; ++i) {
        ids.push_back(networkNamed(argv[i]));
    }
    if (ids.empty()) {
        ids = {NetworkId::Landmarks,     NetworkId::Blink, NetworkId::SpoofChip, NetworkId::SpoofImage,
               NetworkId::SpoofEnsemble, NetworkId::Mask,  NetworkId::Glasses};
    }
    for (const NetworkId id : ids) {
        NetworkEntry entry = networkEntry(id);
        uint32_t workers = Util::workerThreadCount();
        if (threads > 0) {
            entry.threadCap = threads;
            workers = static_cast<uint32_t>(threads);
        }
        const LoadedNetwork network(entry, modelsPath, workers);
        const ncnn::Mat in = benchInput(id, entry);
        std::printf("%s %.4f %d\n", entry.name, medianMilliseconds(network, entry, in, runs),
                    network.net().opt.num_threads);
        std::fflush(stdout);
    }
    return 0;
}
