// Feature vectors of face chips and the face recognizer behind them.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "matching/matcher.h"
#include "sdk/logger.h"
#include "sdk/sdk.h"
#include "sdk/sdk_impl.h"
#include "util/template_check.h"
#include "vision/face_alignment.h"
#include "vision/face_recognizer.h"

namespace Kestrova {
namespace {

constexpr std::size_t kChipBytes = std::size_t{kAlignedFaceSize} * kAlignedFaceSize * 3;

// The caller's packed 112 x 112 R-G-B chip, without a copy. A null address raises OpenCV's
// assertion error here, before anything reads it.
cv::Mat wrapChip(const uint8_t* chip)
{
    // OpenCV's Mat header does not take a const pointer; the chip is only read.
    return cv::Mat(kAlignedFaceSize, kAlignedFaceSize, CV_8UC3, const_cast<uint8_t*>(chip));
}

// The one-to-one comparison is static (Faceprint.compare has no SDK at hand), so it logs
// through a logger of its own, made like every SDK's.
spdlog::logger& comparisonLogger()
{
    static const std::shared_ptr<spdlog::logger> logger = createLogger();
    return *logger;
}

// Empty when the Faceprints can be compared; otherwise why not: the second names another
// model (one without a name, set by hand, counts as the first one's), or a template is none a
// recognizer makes, read the way the arithmetic reads them (the first Faceprint's compression
// flag). Different slot counts are no fault here: they have an answer of their own.
std::string comparisonFault(const Faceprint& first, const Faceprint& second)
{
    if (!second.model_name.empty() && second.model_name != first.model_name) {
        return "The first Faceprint was made by model " + first.model_name + " and the second by model " +
               second.model_name;
    }
    if (first.feature_vector.size() != second.feature_vector.size()) {
        return std::string();
    }
    const bool compressed = first.model_options.fr_vector_compression;
    const char* const form = compressed ? "a compressed" : "an uncompressed";
    for (const auto& [name, faceprint] : {std::pair<const char*, const Faceprint*>{"first", &first},
                                          std::pair<const char*, const Faceprint*>{"second", &second}}) {
        const std::string fault = Util::templateFault(faceprint->feature_vector, compressed);
        if (!fault.empty()) {
            return std::string("The ") + name + " Faceprint, read as " + form + " template, " + fault;
        }
    }
    return std::string();
}

}  // namespace

std::shared_ptr<FaceRecognizer> SDK::Impl::getFaceRecognizer()
{
    return obtain(m_faceRecognizer, m_options, m_logger, m_workerThreads);
}

void SDK::Impl::populateFaceprintMeta(Faceprint& faceprint)
{
    faceprint.sdk_version = SDK::getVersion();
    faceprint.model_name = getFaceRecognizer()->getModelName();
    getFaceRecognizer()->getModelOptions(faceprint.model_options);
}

ErrorCode SDK::getFaceFeatureVector(const uint8_t* aligned_face_image, Faceprint& faceprint)
{
    const cv::Mat chip = wrapChip(aligned_face_image);
    m_impl->populateFaceprintMeta(faceprint);
    return m_impl->getFaceRecognizer()->getFaceFeatureVector(chip, faceprint);
}

ErrorCode SDK::getFaceFeatureVector(const FaceBoxAndLandmarks& face_box_and_landmarks, Faceprint& faceprint)
{
    std::vector<uint8_t> buffer(kChipBytes);
    cv::Mat chip(kAlignedFaceSize, kAlignedFaceSize, CV_8UC3, buffer.data());
    const ErrorCode aligned =
        FaceRecognizer::alignFace(m_impl->m_image, face_box_and_landmarks, chip, 0, 0, 0, 0, 1.0);
    if (aligned != ErrorCode::NO_ERROR) {
        return aligned;
    }
    return getFaceFeatureVector(buffer.data(), faceprint);
}

ErrorCode SDK::getFaceFeatureVectors(const std::vector<const uint8_t*>& aligned_face_images,
                                     std::vector<Faceprint>& faceprints)
{
    // Every address is checked before any chip is processed, so a bad one costs no work.
    std::vector<cv::Mat> chips;
    chips.reserve(aligned_face_images.size());
    for (const uint8_t* address : aligned_face_images) {
        chips.push_back(wrapChip(address));
    }

    faceprints.assign(chips.size(), Faceprint{});
    ErrorCode result = ErrorCode::NO_ERROR;
    for (std::size_t i = 0; i < chips.size(); ++i) {
        m_impl->populateFaceprintMeta(faceprints[i]);
        const ErrorCode code = m_impl->getFaceRecognizer()->getFaceFeatureVector(chips[i], faceprints[i]);
        if (result == ErrorCode::NO_ERROR) {
            result = code;
        }
    }
    return result;
}

ErrorCode SDK::getLargestFaceFeatureVector(Faceprint& faceprint, bool& found)
{
    FaceBoxAndLandmarks face;
    (void)detectLargestFace(face, found);  // found says all there is to know
    if (!found) {
        return ErrorCode::NO_FACE_IN_FRAME;
    }
    return getFaceFeatureVector(face, faceprint);
}

ErrorCode SDK::getSimilarity(const Faceprint& feature_vector_1, const Faceprint& feature_vector_2,
                             float& match_probability, float& similarity)
{
    // The first Faceprint decides the arithmetic and the probability curve. A template of
    // another model gives a similarity that means nothing, and one no recognizer makes (not
    // finite, or far from unit length) would score anything up to a certain match: both are
    // refused, as collections refuse them. An unknown model name is reported first, whatever
    // the templates hold, and different slot counts of one model keep their own answer (the
    // probability at similarity 0).
    similarity = 0.0f;
    match_probability = Impl::getMatchProbability(similarity, feature_vector_1.model_name);
    const std::string fault = comparisonFault(feature_vector_1, feature_vector_2);
    if (!fault.empty()) {
        comparisonLogger().error(fault + "; the Faceprints are not compared");
        match_probability = 0.0f;
        return ErrorCode::FAILED;
    }
    const ErrorCode code = Matcher::getSimilarity(feature_vector_1.feature_vector, feature_vector_2.feature_vector,
                                                  similarity, feature_vector_1.model_options.fr_vector_compression);
    similarity = std::min(similarity, 1.0f);
    match_probability = Impl::getMatchProbability(similarity, feature_vector_1.model_name);
    return code;
}

ErrorCode SDK::estimateFaceImageQuality(const uint8_t* aligned_face_image, float& quality)
{
    cv::Mat chip = wrapChip(aligned_face_image);
    return m_impl->getFaceRecognizer()->estimateFaceImageQuality(chip, quality);
}

}  // namespace Kestrova
