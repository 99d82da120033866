#pragma once
// Blink detection: each eye is levelled about one of its corners, cut out along its corner
// line and lid points, and scored by a small network; an eye is closed when both its
// landmark aspect ratio and its score are low.
//
// Thread-safety: the network is read-only after construction; calls on one object are
// never concurrent (one object serves one SDK under the interpreter lock).
#include <cstdint>
#include <memory>
#include <optional>

#include <opencv2/core.hpp>
#include <spdlog/logger.h>

#include "types/configuration_options.h"
#include "types/enums.h"
#include "types/records.h"
#include "vision/network_loader.h"

namespace Kestrova {

// The region of one eye in its levelled frame, in whole pixels. 64-bit, so that landmarks
// far outside the image cannot overflow the bounds arithmetic.
struct EyeRegion {
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;

    bool isWithin(int cols, int rows) const { return left >= 0 && top >= 0 && right <= cols && bottom <= rows; }
    bool isEmpty() const { return right == left || bottom == top; }
};

class Liveness {
public:
    Liveness(const ConfigurationOptions& options, std::shared_ptr<spdlog::logger> logger, unsigned numThreads);

    // The network's score for one 34 x 26 R-G-B eye crop (high: open); empty for a crop of
    // another size or type, or when the network gives no value.
    std::optional<float> getBlinkScore(const cv::Mat& eyeCrop) const;

    // NO_ERROR, or FAILED (eye region outside the image or empty, network without output)
    // with `state` untouched. Closed flags are only ever set, never cleared.
    ErrorCode detectBlink(const cv::Mat& image, const FaceLandmarks& landmarks, BlinkState& state) const;

    // The eye region for corners c0 (rotation centre) and c1 and the lid points above and
    // below, widened by `margin` on every side.
    static EyeRegion eyeRegion(const Point<float>& c0, const Point<float>& c1, const Point<float>& above,
                               const Point<float>& below, int margin);

private:
    LoadedNetwork m_network;
    std::shared_ptr<spdlog::logger> m_logger;
    float m_aspectRatioThreshold = 0.22f;
    float m_scoreThreshold = 0.3f;
    int m_roiMargin = 0;
};

}  // namespace Kestrova
