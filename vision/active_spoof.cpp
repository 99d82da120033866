#include "vision/active_spoof.h"

#include <cstdint>

#include "vision/landmark_geometry.h"

namespace Kestrova {
namespace {

// Accepted face area as a share of the expected area, per stage.
struct AreaBounds {
    float lower;
    float upper;
};
constexpr AreaBounds kNearBounds{0.9f, 1.4f};
constexpr AreaBounds kFarBounds{0.8f, 1.1f};

// The face area expected for an image of the given height: two thirds of the height by
// the height, the far image's height counted as half the image. Unsigned 64 bits hold it for
// every height: (2^33 / 3) * 2^32 < 2^64, where signed 64 bits overflow from about 3.7e9.
uint64_t expectedFaceArea(uint32_t imageHeight, bool far)
{
    const uint64_t height = far ? imageHeight / 2 : imageHeight;
    return ((2 * height) / 3) * height;
}

}  // namespace

ActiveSpoof::ActiveSpoof(const ConfigurationOptions& /*options*/, std::shared_ptr<spdlog::logger> logger)
    : m_logger(std::move(logger))
{
}

float ActiveSpoof::computeLandmarkDistanceRatio(const FaceLandmarks& landmarks)
{
    return landmarkDistance(landmarks[77], landmarks[83]) / landmarkDistance(landmarks[10], landmarks[26]);
}

ErrorCode ActiveSpoof::detectActiveSpoof(const FaceLandmarks& nearLandmarks, const FaceLandmarks& farLandmarks,
                                         float& score, SpoofLabel& label) const
{
    score = computeLandmarkDistanceRatio(nearLandmarks) / computeLandmarkDistanceRatio(farLandmarks);
    // Written as "above" so that a score that is no number (degenerate landmarks) is FAKE.
    label = score > m_threshold ? SpoofLabel::REAL : SpoofLabel::FAKE;
    return ErrorCode::NO_ERROR;
}

ErrorCode ActiveSpoof::checkSpoofImageFaceHeight(const FaceBoxAndLandmarks& face, ImageProperties properties,
                                                 ActiveSpoofStage stage) const
{
    const bool far = stage == ActiveSpoofStage::FAR;
    const float area = (face.bottom_right.x - face.top_left.x) * (face.bottom_right.y - face.top_left.y);
    const auto expected = static_cast<float>(expectedFaceArea(properties.height, far));
    const AreaBounds& share = far ? kFarBounds : kNearBounds;
    if (share.lower * expected <= area && area <= share.upper * expected) {
        return ErrorCode::NO_ERROR;
    }
    const char* advice = far ? "For far image, face should be ~18 inches from camera."
                             : "For near image, face should be 8-9 inches from camera.";
    if (area > share.upper * expected) {
        m_logger->debug(std::string("Face was closer to the camera than expected. ") + advice);
        return ErrorCode::FACE_TOO_CLOSE;
    }
    // Below the bounds, or an area that is no number.
    m_logger->debug(std::string("Face was further away from the camera than expected. ") + advice);
    return ErrorCode::FACE_TOO_FAR;
}

}  // namespace Kestrova
