#pragma once
// Single-stage anchor-based face detector (RetinaFace head on MobileNet-0.25) running the
// compiled-in network on ncnn: resize, three output scales, score and size filter, sort,
// overlap suppression, boxes clamped to the image.
//
// Thread-safety: detectFaces is const and makes its own extractor; one call at a time is
// what the facade guarantees, but concurrent calls would not share mutable state.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <net.h>
#include <opencv2/core.hpp>
#include <spdlog/logger.h>

#include "types/configuration_options.h"
#include "types/enums.h"
#include "types/records.h"
#include "vision/network_loader.h"

namespace Kestrova {

constexpr int kFaceDetectorLandmarkCount = 5;

// One candidate face in image pixels; landmarks in the network's order.
struct FaceObject {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    std::array<Point<float>, kFaceDetectorLandmarkCount> landmarks{};
    float score = 0.0f;
};

// One row (x0, y0, x1, y1) per ratio and scale, ratio-major, centred on baseSize / 2.
ncnn::Mat generate_anchors(int baseSize, const ncnn::Mat& ratios, const ncnn::Mat& scales);

// Sorts by descending score. The fixed pivot rule keeps the order of equal scores the same
// from run to run.
void qsort_descent_inplace(std::vector<FaceObject>& faceObjects, int left, int right);
void qsort_descent_inplace(std::vector<FaceObject>& faceObjects);

// Indexes of the candidates of a score-sorted list that overlap no earlier kept one by
// more than overlapThreshold (intersection over union).
void nms_sorted_bboxes(const std::vector<FaceObject>& faceObjects, std::vector<int>& picked, float overlapThreshold);

class FaceDetectorCPU {
public:
    // Throws "There was an error loading the model file into memory" when the compiled-in
    // network does not load.
    FaceDetectorCPU(const ConfigurationOptions& options, std::shared_ptr<spdlog::logger> logger, unsigned numThreads);

    // image: 8-bit, three channels, R-G-B. NO_ERROR with the faces in descending score order
    // (possibly none), or FAILED with `faces` untouched when the image cannot be searched.
    ErrorCode detectFaces(const cv::Mat& image, std::vector<FaceBoxAndLandmarks>& faces) const;

    // Network input size for an image: scaled so the smallest face of interest is 16 pixels high.
    cv::Size networkInputSize(int width, int height) const;

private:
    // The face height s that the resize brings to 16 network pixels.
    int searchedFaceHeight(int width, int height) const;
    // Appends the candidates of one output scale, mapped into image pixels by toImage.
    void generate_proposals(const ncnn::Mat& anchors, int stride, const ncnn::Mat& scoreBlob, const ncnn::Mat& boxBlob,
                            const ncnn::Mat& landmarkBlob, float scoreThreshold, std::vector<FaceObject>& out,
                            double toImage) const;

    float m_scoreThreshold;
    float m_overlapThreshold;
    int32_t m_smallestFaceHeight;
    bool m_defaultHeight;
    LoadedNetwork m_network;
    std::shared_ptr<spdlog::logger> m_logger;
};

}  // namespace Kestrova
