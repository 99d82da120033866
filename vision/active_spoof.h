#pragma once
// Active spoof check without a network: a ratio of landmark distances compared between a
// near and a far image of the face, and the face size each of the two images needs.
//
// Thread-safety: holds no state but its logger; any number of calls may run at once.
#include <memory>

#include <spdlog/logger.h>

#include "types/configuration_options.h"
#include "types/enums.h"
#include "types/records.h"

namespace Kestrova {

class ActiveSpoof {
public:
    ActiveSpoof(const ConfigurationOptions& options, std::shared_ptr<spdlog::logger> logger);

    // |p77 - p83| / |p10 - p26|.
    static float computeLandmarkDistanceRatio(const FaceLandmarks& landmarks);

    // score = ratio(near) / ratio(far); FAKE unless the score is a number above the
    // threshold. Always NO_ERROR.
    ErrorCode detectActiveSpoof(const FaceLandmarks& nearLandmarks, const FaceLandmarks& farLandmarks, float& score,
                                SpoofLabel& label) const;

    // NO_ERROR when the face box's area lies within the bounds the stage expects for an
    // image of `properties.height`; FACE_TOO_FAR below them, FACE_TOO_CLOSE above (with a
    // debug message). Any stage other than FAR counts as NEAR.
    ErrorCode checkSpoofImageFaceHeight(const FaceBoxAndLandmarks& face, ImageProperties properties,
                                        ActiveSpoofStage stage) const;

private:
    std::shared_ptr<spdlog::logger> m_logger;
    float m_threshold = 1.05f;
};

}  // namespace Kestrova
