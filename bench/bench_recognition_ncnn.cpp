// Bare ncnn extraction of a recognition network next to the SDK's feature-vector operations
// on the same 112 x 112 chips, in one process. Each SDK call is timed alternately with bare
// extractions, so load from other work on the machine hits both alike.
//
// Usage: bench_recognition_ncnn <lite|lite_v2|kvv4|kvv5> <models_path> <runs>
// Prints one line per measure: its name, the SDK's median ms per chip, the bare median ms
// per chip measured alongside it, and the SDK's overhead in percent of the bare time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <net.h>

#include "types/configuration_options.h"
#include "sdk/sdk.h"
#include "util/teams/thread_count.h"
#include "vision/face_alignment.h"
#include "vision/face_recognizer.h"
#include "types/recognition_models.h"
#include "vision/network_catalog.h"
#include "vision/network_loader.h"

namespace {

using namespace Kestrova;

constexpr int kChipSide = kAlignedFaceSize;
constexpr std::size_t kChipBytes = kChipSide * kChipSide * 3;
constexpr std::size_t kWarmupChips = 20;
constexpr int kMinBatchRuns = 10;  // medians of fewer runs follow the machine's load

// The recognizer's network (blobs, input scaling, thread cap) without its code path.
struct BareNetwork {
    BareNetwork(const NetworkEntry& network, const std::string& modelsPath, uint32_t workers)
        : entry(network), loaded(network, modelsPath, workers)
    {
    }

    const NetworkEntry& entry;
    LoadedNetwork loaded;
};

void extractOnce(const BareNetwork& bare, const uint8_t* chip)
{
    ncnn::Extractor extractor = bare.loaded.net().create_extractor();
    ncnn::Mat input = ncnn::Mat::from_pixels(chip, ncnn::Mat::PIXEL_RGB, kChipSide, kChipSide);
    bare.entry.scale(input);
    extractor.input(bare.entry.input.blob.c_str(), input);
    ncnn::Mat output;
    extractor.extract(bare.entry.output.c_str(), output);
}

double millisOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Alternates `runs` SDK calls covering `chips` chips each with as many bare extractions.
void measure(const char* name, const BareNetwork& bare, const std::vector<const uint8_t*>& chips, int runs,
             const std::function<void()>& sdkCall)
{
    const double perChip = static_cast<double>(chips.size());
    std::vector<double> sdkTimes;
    std::vector<double> bareTimes;
    const int warmupCalls = static_cast<int>(std::max<std::size_t>(1, kWarmupChips / chips.size()));
    for (int i = 0; i < warmupCalls + runs; ++i) {
        const double sdk = millisOf(sdkCall) / perChip;
        const double base = millisOf([&] {
                                for (const uint8_t* chip : chips) {
                                    extractOnce(bare, chip);
                                }
                            }) / perChip;
        if (i >= warmupCalls) {
            sdkTimes.push_back(sdk);
            bareTimes.push_back(base);
        }
    }
    const double sdk = median(sdkTimes);
    const double base = median(bareTimes);
    std::printf("%s %.4f %.4f %+.2f\n", name, sdk, base, 100.0 * (sdk - base) / base);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <lite|lite_v2|kvv4|kvv5> <models_path> <runs>\n", argv[0]);
        return 2;
    }
    try {
        ConfigurationOptions options;
        options.fr_model = FaceRecognizer::getModel(argv[1]);
        options.models_path = argv[2];
        const int runs = std::max(1, std::atoi(argv[3]));

        const uint32_t workers = Util::workerThreadCount();
        const BareNetwork bare(networkEntry(findRecognitionModel(options.fr_model)->network), options.models_path,
                               workers);
        SDK sdk(options);

        constexpr std::size_t kMaxBatch = 32;
        std::mt19937 random(7);
        std::vector<std::vector<uint8_t>> storage(kMaxBatch, std::vector<uint8_t>(kChipBytes));
        std::vector<const uint8_t*> chips;
        for (std::vector<uint8_t>& chip : storage) {
            std::generate(chip.begin(), chip.end(), [&] { return static_cast<uint8_t>(random() & 0xFF); });
            chips.push_back(chip.data());
        }

        Faceprint faceprint;
        measure("single", bare, {chips[0]}, runs, [&] { sdk.getFaceFeatureVector(chips[0], faceprint); });
        for (const std::size_t size : {std::size_t{1}, std::size_t{8}, kMaxBatch}) {
            const std::vector<const uint8_t*> batch(chips.begin(), chips.begin() + static_cast<std::ptrdiff_t>(size));
            std::vector<Faceprint> faceprints;
            const std::string name = "batch" + std::to_string(size);
            measure(name.c_str(), bare, batch, std::max(kMinBatchRuns, runs / static_cast<int>(size)),
                    [&] { sdk.getFaceFeatureVectors(batch, faceprints); });
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
