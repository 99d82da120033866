// Bare inference time of the face-check networks: each network alone on a fixed input of
// its size, without crops, warps or conversions. bench_checks.py prints these next to the
// time of the whole check.
//
//   bench_check_networks MODELS_DIR [RUNS]
//
// Prints one line per network: "<name> <median milliseconds>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <net.h>

#include "util/thread_count.h"
#include "vision/network_catalog.h"
#include "vision/network_loader.h"

namespace {

using namespace Kestrova;

constexpr int kWarmUpRuns = 3;
constexpr int kDefaultRuns = 20;

double medianMilliseconds(const LoadedNetwork& network, const NetworkEntry& entry, int runs)
{
    const BlobShape& shape = entry.input.shapes.front();
    ncnn::Mat in = shape.dims == 1 ? ncnn::Mat(shape.w) : ncnn::Mat(shape.w, shape.h, shape.c);
    in.fill(0.5f);
    std::vector<double> times;
    for (int run = -kWarmUpRuns; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<float> values = network.run(in);
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        if (values.empty()) {
            std::fprintf(stderr, "network gave no output %s\n", entry.output.c_str());
            std::exit(1);
        }
        if (run >= 0) {
            times.push_back(elapsed.count());
        }
    }
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[static_cast<std::size_t>(runs / 2)];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODELS_DIR [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string modelsPath = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : kDefaultRuns;
    const uint32_t workers = Util::workerThreadCount();

    for (const NetworkId id : {NetworkId::Landmarks, NetworkId::Blink, NetworkId::SpoofChip, NetworkId::SpoofImage,
                               NetworkId::SpoofEnsemble, NetworkId::Mask, NetworkId::Glasses}) {
        const NetworkEntry& entry = networkEntry(id);
        const LoadedNetwork network(entry, modelsPath, workers);
        std::printf("%s %.4f\n", entry.name, medianMilliseconds(network, entry, runs));
    }
    return 0;
}
