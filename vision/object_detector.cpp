#include "vision/object_detector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "vision/network_catalog.h"

namespace Kestrova {
namespace {

// Constant-initialised, so other translation units may read it during static initialisation.
constexpr std::array<const char*, kObjectLabelCount> kLabelNames = {
    "background", "aeroplane", "bicycle", "bird", "boat", "bottle", "bus", "car", "cat", "chair", "cow",
    "diningtable", "dog", "horse", "motorbike", "person", "pottedplant", "sheep", "sofa", "train", "tvmonitor"};

constexpr int kStride = kObjectDetectorStride;
constexpr double kPerStride = 1.0 / kStride;  // exact: the stride is a power of two
constexpr int kValuesPerDetection = 6;    // class, score, x-min, y-min, x-max, y-max
constexpr float kLargestClassNumber = 2147483648.0f;  // 2^31: classes must convert to int

struct InputTarget {
    double shortSide;
    double longSideCap;
};

InputTarget inputTargetFor(ObjectDetectionModel model)
{
    if (model == ObjectDetectionModel::FAST) {
        return {224.0, 288.0};
    }
    return {352.0, static_cast<double>(kObjectDetectorLongestSide)};
}

// A side scaled and rounded to whole strides. A very elongated image could round its short
// side to nothing, which no network can take, so one stride is the least.
int strideMultiple(double side, double scale)
{
    return std::max(1, static_cast<int>(std::round(side * kPerStride * scale))) * kStride;
}

}  // namespace

ObjectDetector::ObjectDetector(const ConfigurationOptions& options, unsigned numThreads)
    : m_network(networkEntry(NetworkId::ObjectDetector), options.models_path, numThreads), m_model(options.obj_model)
{
}

cv::Size ObjectDetector::networkInputSize(int rows, int cols, ObjectDetectionModel model)
{
    const InputTarget target = inputTargetFor(model);
    const double longSide = std::max(rows, cols);
    const double shortSide = std::min(rows, cols);
    double scale = target.shortSide / shortSide;
    if (std::round(longSide * kPerStride * scale) * kStride > target.longSideCap) {
        scale = std::trunc(target.longSideCap * kPerStride) * kStride / longSide;
    }
    return {strideMultiple(cols, scale), strideMultiple(rows, scale)};
}

void ObjectDetector::appendDetections(const ncnn::Mat& detections, int imageCols, int imageRows,
                                      std::vector<BoundingBox>& boxes)
{
    if (detections.empty() || detections.w < kValuesPerDetection) {
        return;
    }
    const auto width = static_cast<float>(imageCols);
    const auto height = static_cast<float>(imageRows);
    for (int i = 0; i < detections.h; ++i) {
        const float* row = detections.row(i);
        // The network's output stage (DetectionOutputLayer) decodes the box of every row it
        // reports. A guard all the same: no box can be made of a non-finite number, nor of a
        // class number no int can hold.
        if (!std::all_of(row, row + kValuesPerDetection, [](float value) { return std::isfinite(value); }) ||
            !(std::fabs(row[0]) < kLargestClassNumber)) {
            continue;
        }
        BoundingBox box;
        box.label = static_cast<ObjectLabel>(static_cast<int>(row[0]));
        box.probability = row[1];
        box.top_left = {row[2] * width, row[3] * height};
        box.width = row[4] * width - row[2] * width;
        box.height = row[5] * height - row[3] * height;
        boxes.push_back(box);
    }
}

void ObjectDetector::detectMobilenetv2(const cv::Mat& image, std::vector<BoundingBox>& boxes) const
{
    boxes.clear();
    CV_Assert(!image.empty() && image.type() == CV_8UC3);
    const cv::Size inputSize = networkInputSize(image.rows, image.cols, m_model);
    cv::Mat resized;
    cv::resize(image, resized, inputSize, 0.0, 0.0, cv::INTER_LINEAR);

    ncnn::Mat input = ncnn::Mat::from_pixels(resized.data, ncnn::Mat::PIXEL_RGB, resized.cols, resized.rows,
                                             static_cast<int>(resized.step));
    const NetworkEntry& network = networkEntry(NetworkId::ObjectDetector);
    network.scale(input);

    ncnn::Mat detections;
    bool extracted = false;
    m_network.infer(input, [&](ncnn::Extractor& extractor) {
        extracted = extractor.input(network.input.blob.c_str(), input) == 0 &&
                    extractor.extract(network.output.c_str(), detections) == 0;
    });
    if (!extracted) {
        return;
    }
    appendDetections(detections, image.cols, image.rows, boxes);
}

std::string ObjectDetector::getLabelAsString(ObjectLabel label)
{
    const auto index = static_cast<int32_t>(label);
    if (index < 0 || index >= kObjectLabelCount) {
        throw std::runtime_error("Unexpected object class encountered!");
    }
    return std::string(kLabelNames[static_cast<std::size_t>(index)]);
}

}  // namespace Kestrova
