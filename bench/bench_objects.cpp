// Bare inference times of the object-detector and body-pose networks, loaded straight from
// their trained files (no archive, no decryption) and fed the inputs the SDK modules make
// from the same photo. bench_objects.py prints them next to the SDK's call times.
//
// Usage: bench_objects <trained models dir> <photo> <runs>
// Prints one line per network: "<name> <input width>x<input height> <median ms>"; for the
// detector also its output stage alone, ncnn's and the SDK's own, on the inputs the network
// computes for the photo.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark.h>
#include <layer.h>
#include <net.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "util/teams/thread_count.h"
#include "vision/net_with_own_layers.h"
#include "vision/network_catalog.h"
#include "vision/network_loader.h"
#include "vision/object_detector.h"

namespace {

using namespace Kestrova;

constexpr int kWarmUpRuns = 3;

// A catalogue network loaded from its trained files instead of its archive.
struct Network {
    NetworkId id;
    std::string param;
    std::string bin;
};

double medianMs(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

using Feeds = std::vector<std::pair<std::string, ncnn::Mat>>;

// With `ownLayers`, the network runs the SDK's own layers where it has them (the detector's
// output stage), as the SDK loads it; without, ncnn's.
std::unique_ptr<ncnn::Net> loadNetwork(const Network& network, uint32_t workers, bool ownLayers)
{
    std::unique_ptr<ncnn::Net> net = ownLayers ? std::make_unique<NetWithOwnLayers>() : std::make_unique<ncnn::Net>();
    net->opt.num_threads = moduleThreadCount(networkEntry(network.id).threadCap, workers);
    if (net->load_param(network.param.c_str()) != 0 || net->load_model(network.bin.c_str()) != 0) {
        throw std::runtime_error("Cannot load " + network.param);
    }
    return net;
}

// Median time of feeding `feeds` and extracting `output`: the layers between them run.
double timeExtraction(const ncnn::Net& net, const Feeds& feeds, const std::string& output, int runs)
{
    std::vector<double> times;
    for (int run = 0; run < kWarmUpRuns + runs; ++run) {
        const double start = ncnn::get_current_time();
        ncnn::Extractor extractor = net.create_extractor();
        extractor.set_light_mode(true);
        for (const auto& [name, mat] : feeds) {
            extractor.input(name.c_str(), mat);
        }
        ncnn::Mat result;
        extractor.extract(output.c_str(), result);
        if (run >= kWarmUpRuns) {
            times.push_back(ncnn::get_current_time() - start);
        }
    }
    return medianMs(times);
}

// The inputs of the detector's output stage (box offsets, class scores, priors), as its
// network computes them from `input`.
Feeds outputStageInputs(const ncnn::Net& net, const ncnn::Mat& input)
{
    const auto& layers = net.layers();
    const auto stage = std::find_if(layers.begin(), layers.end(),
                                    [](const ncnn::Layer* layer) { return layer->type == "DetectionOutput"; });
    if (stage == layers.end()) {
        throw std::runtime_error("The detector has no output stage");
    }
    ncnn::Extractor extractor = net.create_extractor();
    extractor.input(networkEntry(NetworkId::ObjectDetector).input.blob.c_str(), input);
    Feeds feeds;
    for (const int bottom : (*stage)->bottoms) {
        const std::string& name = net.blobs()[static_cast<std::size_t>(bottom)].name;
        ncnn::Mat mat;
        extractor.extract(name.c_str(), mat);
        feeds.emplace_back(name, mat.clone());
    }
    return feeds;
}

// The detector's input as the module makes it: resized to its input size and scaled.
ncnn::Mat detectorInput(const cv::Mat& rgb, const cv::Size& size)
{
    cv::Mat resized;
    cv::resize(rgb, resized, size, 0.0, 0.0, cv::INTER_LINEAR);
    ncnn::Mat input = ncnn::Mat::from_pixels(resized.data, ncnn::Mat::PIXEL_RGB, size.width, size.height);
    networkEntry(NetworkId::ObjectDetector).scale(input);
    return input;
}

// The pose network's input as the module makes it from a crop (here the whole photo).
ncnn::Mat poseInput(const cv::Mat& rgb, const cv::Size& size)
{
    ncnn::Mat input = ncnn::Mat::from_pixels_resize(rgb.data, ncnn::Mat::PIXEL_RGB, rgb.cols, rgb.rows,
                                                    size.width, size.height);
    networkEntry(NetworkId::BodyPose).scale(input);
    return input;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <trained models dir> <photo> <runs>\n", argv[0]);
        return 2;
    }
    const std::string models = argv[1];
    const cv::Mat bgr = cv::imread(argv[2], cv::IMREAD_COLOR);
    const int runs = std::max(1, std::atoi(argv[3]));
    if (bgr.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    const uint32_t workers = Util::workerThreadCount();

    const Network detector{NetworkId::ObjectDetector, models + "/object_detector/mobilenetv2_ssdlite_voc-int8.param",
                           models + "/object_detector/mobilenetv2_ssdlite_voc-int8.bin"};
    const Network pose{NetworkId::BodyPose, models + "/body_pose/simplepose_specnorm.param",
                       models + "/body_pose/simplepose_specnorm.bin"};

    const NetworkEntry& detectorEntry = networkEntry(NetworkId::ObjectDetector);
    const std::unique_ptr<ncnn::Net> stockDetector = loadNetwork(detector, workers, false);
    const std::unique_ptr<ncnn::Net> ownDetector = loadNetwork(detector, workers, true);
    for (const auto& [label, model] : {std::pair{"ACCURATE", ObjectDetectionModel::ACCURATE},
                                       std::pair{"FAST", ObjectDetectionModel::FAST}}) {
        const cv::Size size = ObjectDetector::networkInputSize(rgb.rows, rgb.cols, model);
        const ncnn::Mat input = detectorInput(rgb, size);
        const double ms =
            timeExtraction(*stockDetector, {{detectorEntry.input.blob, input}}, detectorEntry.output, runs);
        std::printf("detector_%s %dx%d %.3f\n", label, size.width, size.height, ms);
        const Feeds stageInputs = outputStageInputs(*stockDetector, input);
        for (const auto& [name, net] :
             {std::pair{"stage", stockDetector.get()}, std::pair{"own_stage", ownDetector.get()}}) {
            const double stageMs = timeExtraction(*net, stageInputs, detectorEntry.output, runs);
            std::printf("detector_%s_%s %dx%d %.4f\n", name, label, size.width, size.height, stageMs);
        }
    }
    const NetworkEntry& poseEntry = networkEntry(NetworkId::BodyPose);
    const cv::Size poseSize(poseEntry.inputWidth(), poseEntry.inputHeight());
    const double ms = timeExtraction(*loadNetwork(pose, workers, false),
                                     {{poseEntry.input.blob, poseInput(rgb, poseSize)}}, poseEntry.output, runs);
    std::printf("pose %dx%d %.3f\n", poseSize.width, poseSize.height, ms);
    return 0;
}
