#pragma once
// Private state of one SDK: its options copy, current image, logger, thread count and
// one holder per vision module. Modules are created on first use (or eagerly, when the
// options ask) and live as long as this object.
//
// Thread-safety: none of its own; every call arrives under the Python interpreter lock.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <opencv2/core.hpp>
#include <spdlog/logger.h>

#include "sdk/sdk.h"
#include "types/configuration_options.h"
#include "types/faceprint.h"

namespace Kestrova {

class ObjectDetector;
class PoseEstimator;
class FaceDetector;
class FaceRecognizer;
class Liveness;
class Spoof;
class FaceLandmark;
class MaskDetector;
class GlassesDetector;
class ActiveSpoof;
class Matcher;

class SDK::Impl {
public:
    explicit Impl(const ConfigurationOptions& options);
    ~Impl();

    std::shared_ptr<FaceDetector> getFaceDetector();
    std::shared_ptr<FaceRecognizer> getFaceRecognizer();
    std::shared_ptr<ObjectDetector> getObjectDetector();
    std::shared_ptr<PoseEstimator> getPoseEstimator();
    std::shared_ptr<Liveness> getLiveness();
    std::shared_ptr<Spoof> getSpoof();
    std::shared_ptr<FaceLandmark> getFaceLandmark();
    std::shared_ptr<MaskDetector> getMaskDetector();
    std::shared_ptr<GlassesDetector> getGlassesDetector();
    std::shared_ptr<ActiveSpoof> getActiveSpoof();

    Matcher* getMatcher() const;
    void populateFaceprintMeta(Faceprint& faceprint);
    static float getMatchProbability(float similarity, const std::string& model_name);
    // Logs and throws std::runtime_error "Error, must set image before calling SDK::<operation>"
    // while no image is set.
    void requireImage(const char* operation) const;

    // Members in the order their destruction must reverse.
    std::shared_ptr<ObjectDetector> m_objectDetector;
    std::shared_ptr<PoseEstimator> m_poseEstimator;
    std::shared_ptr<FaceDetector> m_faceDetector;
    std::shared_ptr<FaceRecognizer> m_faceRecognizer;
    std::shared_ptr<Liveness> m_liveness;
    std::shared_ptr<Spoof> m_spoof;
    std::shared_ptr<FaceLandmark> m_faceLandmark;
    std::shared_ptr<MaskDetector> m_maskDetector;
    std::shared_ptr<GlassesDetector> m_glassesDetector;
    std::shared_ptr<ActiveSpoof> m_activeSpoof;
    uint32_t m_workerThreads = 0;
    cv::Mat m_image;  // 8-bit, three channels, R-G-B, continuous; empty until set
    std::shared_ptr<spdlog::logger> m_logger;
    ConfigurationOptions m_options;

private:
    void runStartupModelCheck();
    void createEagerModules();

    // Lazy creation: a holder is filled once; a throwing constructor leaves it empty
    // so the next call tries again.
    template <typename Module, typename... Args>
    static std::shared_ptr<Module> obtain(std::shared_ptr<Module>& holder, Args&&... args)
    {
        if (!holder) {
            holder = std::make_shared<Module>(std::forward<Args>(args)...);
        }
        return holder;
    }
};

}  // namespace Kestrova
