#include "vision/liveness.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <opencv2/imgproc.hpp>

#include "vision/landmark_geometry.h"
#include "vision/network_catalog.h"

namespace Kestrova {
namespace {

constexpr float kDegreesPerRadian = 180.0f * 0.31830988654751274f;

// Landmark indices of one eye: corners (c0 is the rotation centre) and lid points.
struct EyePoints {
    int corner0;
    int corner1;
    int above;
    int below;
};
constexpr EyePoints kLeftEye{35, 39, 40, 33};
constexpr EyePoints kRightEye{89, 93, 94, 87};

const NetworkEntry& network()
{
    return networkEntry(NetworkId::Blink);
}

// Truncation towards zero; values beyond the 32-bit range (and NaN, to the low end) are
// clamped so a wild landmark reads as outside the frame instead of overflowing.
int64_t truncateBound(float value)
{
    constexpr auto kLimit = static_cast<float>(std::numeric_limits<int32_t>::max());
    if (std::isnan(value) || value <= -kLimit) {
        return std::numeric_limits<int32_t>::min();
    }
    return value >= kLimit ? std::numeric_limits<int32_t>::max() : static_cast<int64_t>(value);
}

std::string regionText(const char* name, const EyeRegion& region)
{
    return std::string(name) + " ROI - tl:(" + std::to_string(region.left) + ", " + std::to_string(region.top) +
           "), br: (" + std::to_string(region.right) + ", " + std::to_string(region.bottom) + ")";
}

// The eye region of the image rotated about the eye's first corner so that its corner line
// is level. Only the region's pixels of the rotated frame are computed: the frame has the
// image's size, and rotating all of it cost more than both networks together.
cv::Mat levelledEyeCrop(const cv::Mat& image, const Point<float>& c0, const Point<float>& c1,
                        const EyeRegion& region, bool mirrored)
{
    const float angle = std::atan((c1.y - c0.y) / (c1.x - c0.x)) * kDegreesPerRadian;
    const cv::Point2f centre(static_cast<float>(static_cast<int>(c0.x)), static_cast<float>(static_cast<int>(c0.y)));
    cv::Mat rotation = cv::getRotationMatrix2D(centre, static_cast<double>(angle), 1.0);
    // Moving the frame's origin to the region's corner makes the warp write the region alone.
    rotation.at<double>(0, 2) -= static_cast<double>(region.left);
    rotation.at<double>(1, 2) -= static_cast<double>(region.top);
    const cv::Size regionSize(static_cast<int>(region.right - region.left), static_cast<int>(region.bottom - region.top));
    cv::Mat levelled;
    cv::warpAffine(image, levelled, rotation, regionSize, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    cv::Mat crop;
    cv::resize(levelled, crop, cv::Size(network().inputWidth(), network().inputHeight()), 0.0, 0.0, cv::INTER_LINEAR);
    if (mirrored) {
        cv::flip(crop, crop, 1);
    }
    return crop;
}

}  // namespace

Liveness::Liveness(const ConfigurationOptions& options, std::shared_ptr<spdlog::logger> logger, unsigned numThreads)
    : m_network(network(), options.models_path, numThreads), m_logger(std::move(logger))
{
}

std::optional<float> Liveness::getBlinkScore(const cv::Mat& eyeCrop) const
{
    // from_pixels reads exactly one packed crop of the network's size.
    const int width = network().inputWidth();
    const int height = network().inputHeight();
    if (eyeCrop.cols != width || eyeCrop.rows != height || eyeCrop.type() != CV_8UC3 || !eyeCrop.isContinuous()) {
        return std::nullopt;
    }
    ncnn::Mat input = ncnn::Mat::from_pixels(eyeCrop.data, ncnn::Mat::PIXEL_RGB2GRAY, width, height);
    network().scale(input);
    const std::vector<float> values = m_network.run(input);
    if (values.size() < network().outputLength) {
        return std::nullopt;
    }
    return values.front();
}

EyeRegion Liveness::eyeRegion(const Point<float>& c0, const Point<float>& c1, const Point<float>& above,
                              const Point<float>& below, int margin)
{
    const Point<float> centre{c0.x + (c1.x - c0.x) * 0.5f, c0.y + (c1.y - c0.y) * 0.5f};
    const auto g = static_cast<float>(margin);
    const int64_t x0 = truncateBound(c0.x - g);
    const int64_t x1 = truncateBound(c0.x + g + landmarkDistance(c0, c1));
    const int64_t y0 = truncateBound(c0.y - landmarkDistance(above, centre) - g);
    const int64_t y1 = truncateBound(c0.y + landmarkDistance(below, centre) + g);
    return EyeRegion{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

ErrorCode Liveness::detectBlink(const cv::Mat& image, const FaceLandmarks& landmarks, BlinkState& state) const
{
    const auto point = [&landmarks](int index) { return landmarks[static_cast<std::size_t>(index)]; };
    const auto regionOf = [&](const EyePoints& eye) {
        return eyeRegion(point(eye.corner0), point(eye.corner1), point(eye.above), point(eye.below), m_roiMargin);
    };
    const EyeRegion left = regionOf(kLeftEye);
    const EyeRegion right = regionOf(kRightEye);

    // The regions are checked against the levelled frame, which has the image's own size.
    if (!left.isWithin(image.cols, image.rows) || !right.isWithin(image.cols, image.rows)) {
        m_logger->debug("Eye ROI is not within rotated frame, out of bounds!");
        m_logger->debug("Rotated frame dimensions - cols: " + std::to_string(image.cols) +
                        ", rows: " + std::to_string(image.rows));
        m_logger->debug(regionText("Right", right));
        m_logger->debug(regionText("Left", left));
        return ErrorCode::FAILED;
    }
    if (left.isEmpty() || right.isEmpty()) {
        m_logger->debug("Eye ROI region has zero width or height");
        return ErrorCode::FAILED;
    }

    const cv::Mat leftCrop = levelledEyeCrop(image, point(kLeftEye.corner0), point(kLeftEye.corner1), left, true);
    const cv::Mat rightCrop = levelledEyeCrop(image, point(kRightEye.corner0), point(kRightEye.corner1), right, false);
    const std::optional<float> leftScore = getBlinkScore(leftCrop);
    const std::optional<float> rightScore = getBlinkScore(rightCrop);
    if (!leftScore || !rightScore) {
        m_logger->debug("The blink network gave no score");
        return ErrorCode::FAILED;
    }

    state.left_eye_score = *leftScore;
    state.right_eye_score = *rightScore;
    state.left_eye_aspect_ratio = landmarkDistance(point(33), point(40)) / landmarkDistance(point(35), point(39));
    state.right_eye_aspect_ratio = landmarkDistance(point(87), point(94)) / landmarkDistance(point(89), point(93));
    if (m_aspectRatioThreshold > state.left_eye_aspect_ratio && state.left_eye_score < m_scoreThreshold) {
        state.is_left_eye_closed = true;
    }
    if (m_aspectRatioThreshold > state.right_eye_aspect_ratio && state.right_eye_score < m_scoreThreshold) {
        state.is_right_eye_closed = true;
    }
    return ErrorCode::NO_ERROR;
}

}  // namespace Kestrova
