#include "vision/face_recognizer.h"

#include <cmath>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

#include "util/packed_template.h"
#include "vision/compiled_networks.h"
#include "vision/face_recognizer_cpu.h"
#include "vision/network_catalog.h"

namespace Kestrova {
namespace {

constexpr int kProjectedLength = 250;

cv::Mat decodeProjection()
{
    // The projection takes the FULL network's output.
    const auto inputLength = static_cast<int>(networkEntry(NetworkId::RecognizerFull).outputLength);
    const EmbeddedBlob blob = embeddedBlob(pca_250d_tiff, pca_250d_tiff_end);
    const cv::Mat encoded(1, static_cast<int>(blob.size), CV_8UC1, const_cast<unsigned char*>(blob.data));
    cv::Mat projection = cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
    if (projection.type() != CV_32FC1 || projection.rows != kProjectedLength ||
        projection.cols != inputLength) {
        throw std::runtime_error("The compiled-in projection matrix is not a 250 x 512 float matrix");
    }
    return projection;
}

}  // namespace

const std::string FaceRecognizer::LITE_MODEL_STRING = findRecognitionModel(FacialRecognitionModel::LITE)->name;
const std::string FaceRecognizer::LITE_V2_MODEL_STRING = findRecognitionModel(FacialRecognitionModel::LITE_V2)->name;
const std::string FaceRecognizer::KVV4_MODEL_STRING = findRecognitionModel(FacialRecognitionModel::FULL)->name;
const std::string FaceRecognizer::KVV5_MODEL_STRING = findRecognitionModel(FacialRecognitionModel::KVV5)->name;

FaceRecognizer::FaceRecognizer(const ConfigurationOptions& options, std::shared_ptr<spdlog::logger> logger,
                               uint32_t numThreads)
    : m_logger(std::move(logger)),
      m_model(options.fr_model),
      m_project(options.fr_vector_compression && options.fr_model == FacialRecognitionModel::FULL),
      m_compress(options.fr_vector_compression),
      m_network(std::make_unique<FaceRecognizerCPU>(options, numThreads))
{
    if (m_project) {
        m_projection = decodeProjection();
    }
}

FaceRecognizer::~FaceRecognizer() = default;

ErrorCode FaceRecognizer::getFaceFeatureVector(const cv::Mat& chip, Faceprint& faceprint) const
{
    m_network->getFaceFeatureVector(chip, faceprint);
    std::vector<float>& values = faceprint.feature_vector;

    if (m_project) {
        // A network output of another length makes the product raise OpenCV's size error.
        const cv::Mat input(static_cast<int>(values.size()), 1, CV_32FC1, values.data());
        const cv::Mat projected = m_projection * input;
        values.assign(projected.begin<float>(), projected.end<float>());
    }

    // An all-zero output has no direction: it stays zero rather than becoming NaN.
    const float squaredLength = dotProduct(values, values);
    if (squaredLength > 0.0f) {
        const float inverseLength = 1.0f / std::sqrt(squaredLength);
        for (float& value : values) {
            value *= inverseLength;
        }
    }

    if (m_compress) {
        values = PackedTemplate::pack(values);
    }
    return ErrorCode::NO_ERROR;
}

std::string FaceRecognizer::getModelName() const
{
    const RecognitionModelEntry* entry = findRecognitionModel(m_model);
    if (entry == nullptr) {
        throw std::runtime_error("Support for this model hasn't been added");
    }
    return entry->name;
}

void FaceRecognizer::getModelOptions(ModelOptions& options) const
{
    options.fr_vector_compression = m_compress;
}

FacialRecognitionModel FaceRecognizer::getModel(const std::string& modelName)
{
    const RecognitionModelEntry* entry = findRecognitionModel(modelName);
    if (entry == nullptr) {
        throw std::runtime_error("Unsupported model name: " + modelName);
    }
    return entry->model;
}

float FaceRecognizer::dotProduct(const std::vector<float>& a, const std::vector<float>& b)
{
    float sum = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sum += a[i] * b[i];
    }
    return sum;
}

}  // namespace Kestrova
