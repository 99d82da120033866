#pragma once
// Turns aligned 112 x 112 face chips into feature vectors and names the recognition models.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <spdlog/logger.h>

#include "types/configuration_options.h"
#include "types/enums.h"
#include "types/faceprint.h"
#include "types/records.h"

namespace Kestrova {

class FaceRecognizerCPU;

// Thread-safety: getFaceFeatureVector may run concurrently; nothing changes after construction.
class FaceRecognizer {
public:
    static const std::string LITE_MODEL_STRING;
    static const std::string LITE_V2_MODEL_STRING;
    static const std::string KVV4_MODEL_STRING;
    static const std::string KVV5_MODEL_STRING;

    // Loads the network of options.fr_model and, with vector compression, the projection its
    // model's row names (if any). Throws the network loading errors.
    FaceRecognizer(const ConfigurationOptions& options, std::shared_ptr<spdlog::logger> logger, uint32_t numThreads);
    ~FaceRecognizer();
    FaceRecognizer(const FaceRecognizer&) = delete;
    FaceRecognizer& operator=(const FaceRecognizer&) = delete;

    // Writes only faceprint.feature_vector: the network output, projected when configured,
    // scaled to unit length, packed to 16-bit values when compression is on. FAILED, logged,
    // with an empty vector when the network gives no output.
    ErrorCode getFaceFeatureVector(const cv::Mat& chip, Faceprint& faceprint) const;

    std::string getModelName() const;
    void getModelOptions(ModelOptions& options) const;

    // Exact, case-sensitive inverse of the model name strings.
    static FacialRecognitionModel getModel(const std::string& modelName);

    // Warps the face into the 112 x 112 template frame, widened by the margins (template
    // pixels) and scaled. FAILED, chip untouched, when the landmarks give no transform or the
    // chip would be empty.
    static ErrorCode alignFace(const cv::Mat& image, const FaceBoxAndLandmarks& face, cv::Mat& chip, int marginLeft,
                               int marginTop, int marginRight, int marginBottom, double scale);
    // Sharpness of an aligned R-G-B chip in (0, 1) from its low-frequency DCT energy. OpenCV
    // errors (odd chip sides, wrong channel count) are thrown.
    ErrorCode estimateFaceImageQuality(cv::Mat& chip, float& quality);
    // Rotation vector of the head in radians from four landmark points; the angles are left
    // untouched when no pose is found.
    static ErrorCode estimateHeadOrientation(const FaceBoxAndLandmarks& face, int imageWidth, int imageHeight,
                                             float& yaw, float& pitch, float& roll);

    // Sum of a[i] * b[i] over the length of a, in index order in 32-bit floats; b must be at
    // least as long as a.
    static float dotProduct(const std::vector<float>& a, const std::vector<float>& b);

private:
    std::shared_ptr<spdlog::logger> m_logger;
    FacialRecognitionModel m_model;
    bool m_compress;
    std::unique_ptr<FaceRecognizerCPU> m_network;
    // Projected values x network values, 32-bit floats; empty unless compressed templates
    // of this model are projected.
    cv::Mat m_projection;
};

}  // namespace Kestrova
