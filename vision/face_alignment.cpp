// Alignment of a detected face into the canonical chip frame.
#include "vision/face_alignment.h"

#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/face_recognizer.h"

namespace Kestrova {
namespace {

// Where the five landmarks (eyes, nose, mouth corners) sit in the 112 x 112 frame.
constexpr std::array<std::array<float, 2>, 5> kTemplateLandmarks{{
    {38.2946f, 51.6963f},
    {73.5318f, 51.5014f},
    {56.0252f, 71.7366f},
    {41.5493f, 92.3655f},
    {70.7299f, 92.2041f},
}};

// Similarity estimation settings: a threshold this loose keeps all five points as inliers,
// so RANSAC only seeds the refinement.
constexpr double kReprojectionThreshold = 100.0;
constexpr std::size_t kMaxIterations = 20;
constexpr double kConfidence = 0.9;
constexpr std::size_t kRefineIterations = 100;

// One side of the chip, or 0 when it is not a positive int (margins may be negative; scale
// may be anything a caller passes, NaN included).
int chipSide(int marginA, int marginB, double scale)
{
    const int64_t sum = int64_t{kAlignedFaceSize} + marginA + marginB;
    const double side = static_cast<double>(sum) * scale;
    if (!(side >= 1.0) || side >= static_cast<double>(std::numeric_limits<int>::max()) + 1.0) {
        return 0;
    }
    return static_cast<int>(side);
}

}  // namespace

cv::Size alignedFaceSize(int marginLeft, int marginTop, int marginRight, int marginBottom, double scale)
{
    const int width = chipSide(marginLeft, marginRight, scale);
    const int height = chipSide(marginTop, marginBottom, scale);
    // Sides up to 2^31 - 1 each: their product stays inside 64 bits.
    if (width == 0 || height == 0 || int64_t{width} * height > kMaxAlignedFacePixels) {
        return {};
    }
    return {width, height};
}

cv::Size requireAlignedFaceSize(int marginLeft, int marginTop, int marginRight, int marginBottom, double scale)
{
    const cv::Size size = alignedFaceSize(marginLeft, marginTop, marginRight, marginBottom, scale);
    if (size.empty()) {
        throw std::invalid_argument(
            "The margins and scale give no face chip: its width and height must be positive and it may have at most " +
            std::to_string(kMaxAlignedFacePixels) + " pixels");
    }
    return size;
}

ErrorCode FaceRecognizer::alignFace(const cv::Mat& image, const FaceBoxAndLandmarks& face, cv::Mat& chip,
                                    int marginLeft, int marginTop, int marginRight, int marginBottom, double scale)
{
    const cv::Size size = alignedFaceSize(marginLeft, marginTop, marginRight, marginBottom, scale);
    if (image.empty() || face.landmarks.size() < kTemplateLandmarks.size() || size.empty()) {
        return ErrorCode::FAILED;
    }
    std::vector<cv::Point2f> source;
    std::vector<cv::Point2f> destination;
    for (std::size_t k = 0; k < kTemplateLandmarks.size(); ++k) {
        source.emplace_back(face.landmarks[k].x, face.landmarks[k].y);
        destination.emplace_back(
            static_cast<float>((static_cast<double>(kTemplateLandmarks[k][0]) + marginLeft) * scale),
            static_cast<float>((static_cast<double>(kTemplateLandmarks[k][1]) + marginTop) * scale));
    }
    const cv::Mat transform = cv::estimateAffinePartial2D(source, destination, cv::noArray(), cv::RANSAC,
                                                          kReprojectionThreshold, kMaxIterations, kConfidence,
                                                          kRefineIterations);
    if (transform.rows != 2 || transform.cols != 3) {
        return ErrorCode::FAILED;
    }
    // create() keeps a caller's buffer of the right size and type, so the chip may be a view.
    chip.create(size, image.type());
    chip.setTo(cv::Scalar::all(0));
    cv::warpAffine(image, chip, transform, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return ErrorCode::NO_ERROR;
}

}  // namespace Kestrova
