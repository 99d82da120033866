// Times the face detector's bare network, its full native detection and alignment plus
// quality per face on one photo resized to a given frame, and writes that frame as packed
// R-G-B bytes so bench_detection.py can time detect_faces on exactly the same pixels.
//
// Usage: bench_detection <photo> <width> <height> <smallest_face_height> <runs> <frame_out>
// Prints one JSON object of median times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <net.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "sdk/logger.h"
#include "util/teams/thread_count.h"
#include "vision/face_detector_cpu.h"
#include "vision/face_quality.h"
#include "vision/face_recognizer.h"
#include "vision/network_loader.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmUpRuns = 3;

double milliseconds(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Median wall times in milliseconds of `runs` calls of each piece of work, after a few
// unmeasured ones. The pieces take turns, so a busy machine slows them alike.
std::vector<double> medianMilliseconds(int runs, const std::vector<std::function<void()>>& work)
{
    for (int i = 0; i < kWarmUpRuns; ++i) {
        for (const auto& piece : work) {
            piece();
        }
    }
    std::vector<std::vector<double>> times(work.size());
    for (int i = 0; i < runs; ++i) {
        for (std::size_t k = 0; k < work.size(); ++k) {
            times[k].push_back(milliseconds(work[k]));
        }
    }
    std::vector<double> medians;
    for (const auto& pieceTimes : times) {
        medians.push_back(median(pieceTimes));
    }
    return medians;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace Kestrova;
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s photo width height smallest_face_height runs frame_out\n", argv[0]);
        return 2;
    }
    const int width = std::stoi(argv[2]);
    const int height = std::stoi(argv[3]);
    const int runs = std::max(1, std::stoi(argv[5]));

    const cv::Mat photo = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (photo.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    cv::Mat frame;
    cv::resize(photo, frame, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    cv::cvtColor(frame, frame, cv::COLOR_BGR2RGB);
    std::ofstream(argv[6], std::ios::binary)
        .write(reinterpret_cast<const char*>(frame.data), static_cast<std::streamsize>(frame.total() * 3));

    const uint32_t workers = Util::workerThreadCount();
    cv::setNumThreads(static_cast<int>(workers));
    ConfigurationOptions options;
    options.smallest_face_height = std::stoi(argv[4]);
    const FaceDetectorCPU detector(options, createLogger(), workers);

    const NetworkEntry& entry = networkEntry(NetworkId::FaceDetector);
    const LoadedNetwork network(entry, workers);
    const cv::Size inputSize = detector.networkInputSize(width, height);
    // The same resize the detector makes, done once: only the network is timed.
    const ncnn::Mat input = ncnn::Mat::from_pixels_resize(frame.data, ncnn::Mat::PIXEL_RGB, width, height,
                                                          inputSize.width, inputSize.height);
    std::vector<FaceBoxAndLandmarks> faces;
    const auto runNetwork = [&] {
        ncnn::Extractor extractor = network.net().create_extractor();
        extractor.set_light_mode(true);
        extractor.input(entry.input.blob.c_str(), input);
        // Every blob no layer consumes: the detector's scores, boxes and landmarks of each stride.
        for (const char* blob : network.net().output_names()) {
            ncnn::Mat output;
            extractor.extract(blob, output);
        }
    };
    const auto runDetector = [&] { detector.detectFaces(frame, faces); };
    const auto runResize = [&] {
        const ncnn::Mat resized = ncnn::Mat::from_pixels_resize(frame.data, ncnn::Mat::PIXEL_RGB, width, height,
                                                                inputSize.width, inputSize.height);
    };
    const std::vector<double> detection = medianMilliseconds(runs, {runNetwork, runDetector, runResize});

    double alignQualityMs = 0.0;
    if (!faces.empty()) {
        cv::Mat chip;
        float quality = 0.0f;
        const auto alignAndMeasure = [&] {
            for (const FaceBoxAndLandmarks& face : faces) {
                FaceRecognizer::alignFace(frame, face, chip, 0, 0, 0, 0, 1.0);
                quality = faceImageQuality(chip);
            }
        };
        alignQualityMs = medianMilliseconds(runs, {alignAndMeasure})[0] / static_cast<double>(faces.size());
        (void)quality;
    }

    std::printf("{\"input_width\": %d, \"input_height\": %d, \"threads\": %d, \"faces\": %zu, "
                "\"network_ms\": %.3f, \"native_detect_ms\": %.3f, \"resize_ms\": %.3f, "
                "\"align_quality_ms_per_face\": %.4f}\n",
                inputSize.width, inputSize.height, network.net().opt.num_threads, faces.size(), detection[0], detection[1], detection[2], alignQualityMs);
    return 0;
}
