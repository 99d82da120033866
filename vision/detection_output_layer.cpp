#include "vision/detection_output_layer.h"

#include <algorithm>
#include <cmath>
#include <new>

#include <paramdict.h>

namespace Kestrova {
namespace {

constexpr int kNoMemory = -100;  // ncnn's result code for a failed allocation
constexpr int kBadInput = -1;
constexpr int kValuesPerBox = 4;
constexpr int kValuesPerRow = 6;  // class, score, x-min, y-min, x-max, y-max

struct Detection {
    float score;
    int label;
    std::array<float, kValuesPerBox> box;  // x-min, y-min, x-max, y-max
};

// A prior's box moved by its offsets: centre shifted by offset x variance x prior side, sides
// scaled by exp(offset x variance).
std::array<float, kValuesPerBox> decodeBox(const float* offsets, const float* prior, const float* variances)
{
    const float priorWidth = prior[2] - prior[0];
    const float priorHeight = prior[3] - prior[1];
    const float priorCentreX = (prior[0] + prior[2]) * 0.5f;
    const float priorCentreY = (prior[1] + prior[3]) * 0.5f;
    const float centreX = variances[0] * offsets[0] * priorWidth + priorCentreX;
    const float centreY = variances[1] * offsets[1] * priorHeight + priorCentreY;
    const float width = std::exp(variances[2] * offsets[2]) * priorWidth;
    const float height = std::exp(variances[3] * offsets[3]) * priorHeight;
    return {centreX - width * 0.5f, centreY - height * 0.5f, centreX + width * 0.5f, centreY + height * 0.5f};
}

float area(const std::array<float, kValuesPerBox>& box)
{
    return (box[2] - box[0]) * (box[3] - box[1]);
}

float intersection(const std::array<float, kValuesPerBox>& a, const std::array<float, kValuesPerBox>& b)
{
    if (a[0] > b[2] || a[2] < b[0] || a[1] > b[3] || a[3] < b[1]) {
        return 0.0f;
    }
    return (std::min(a[2], b[2]) - std::max(a[0], b[0])) * (std::min(a[3], b[3]) - std::max(a[1], b[1]));
}

// Strongest first; equal scores keep the order they were gathered in (by class, and within a
// class by prior), so the rows never depend on how a sort breaks ties.
void sortByScore(std::vector<Detection>& detections)
{
    std::stable_sort(detections.begin(), detections.end(),
                     [](const Detection& a, const Detection& b) { return a.score > b.score; });
}

void keepFirst(std::vector<Detection>& detections, int count)
{
    if (detections.size() > static_cast<std::size_t>(count)) {
        detections.resize(static_cast<std::size_t>(count));
    }
}

// Appends to `kept` each detection of `sorted` that overlaps no stronger kept one of the
// same class by more than `threshold` (intersection over union).
void suppressOverlaps(const std::vector<Detection>& sorted, float threshold, std::vector<Detection>& kept)
{
    const std::size_t first = kept.size();
    for (const Detection& candidate : sorted) {
        const float candidateArea = area(candidate.box);
        const bool overlaps = std::any_of(kept.begin() + static_cast<std::ptrdiff_t>(first), kept.end(),
                                          [&](const Detection& stronger) {
                                              const float shared = intersection(candidate.box, stronger.box);
                                              return shared / (candidateArea + area(stronger.box) - shared) >
                                                     threshold;
                                          });
        if (!overlaps) {
            kept.push_back(candidate);
        }
    }
}

}  // namespace

DetectionOutputLayer::DetectionOutputLayer()
{
    one_blob_only = false;
    support_inplace = false;
}

int DetectionOutputLayer::load_param(const ncnn::ParamDict& pd)
{
    m_classes = pd.get(0, 0);
    m_overlapThreshold = pd.get(1, 0.05f);
    m_keptPerClass = std::max(0, pd.get(2, 300));
    m_keptRows = std::max(0, pd.get(3, 100));
    m_scoreThreshold = pd.get(4, 0.5f);
    for (int i = 0; i < kValuesPerBox; ++i) {
        m_variances[static_cast<std::size_t>(i)] = pd.get(5 + i, m_variances[static_cast<std::size_t>(i)]);
    }
    // Class 0 is the background: fewer than two classes can detect nothing, and ncnn's
    // MXNet layout (a negative count) is not this network's.
    return m_classes >= 2 ? 0 : kBadInput;
}

int DetectionOutputLayer::forward(const std::vector<ncnn::Mat>& bottom_blobs, std::vector<ncnn::Mat>& top_blobs,
                                  const ncnn::Option& opt) const
{
    const ncnn::Mat& offsets = bottom_blobs[0];
    const ncnn::Mat& scores = bottom_blobs[1];
    const ncnn::Mat& priors = bottom_blobs[2];
    const int priorCount = priors.w / kValuesPerBox;
    if (offsets.total() < static_cast<std::size_t>(priorCount) * kValuesPerBox ||
        scores.total() < static_cast<std::size_t>(priorCount) * static_cast<std::size_t>(m_classes)) {
        return kBadInput;
    }
    const auto* offset = static_cast<const float*>(offsets.data);
    const auto* score = static_cast<const float*>(scores.data);
    const float* corners = priors.row(0);
    const float* priorVariances = priors.h > 1 ? priors.row(1) : nullptr;
    try {
        // One pass over the scores in their order (prior by prior) gathers each class's
        // candidates; background (class 0) is no detection.
        std::vector<std::vector<Detection>> candidates(static_cast<std::size_t>(m_classes));
        for (int prior = 0; prior < priorCount; ++prior) {
            const float* priorScores = score + static_cast<std::size_t>(prior) * static_cast<std::size_t>(m_classes);
            for (int label = 1; label < m_classes; ++label) {
                if (priorScores[label] > m_scoreThreshold) {
                    const float* variances =
                        priorVariances != nullptr ? priorVariances + prior * kValuesPerBox : m_variances.data();
                    candidates[static_cast<std::size_t>(label)].push_back(
                        {priorScores[label], label,
                         decodeBox(offset + prior * kValuesPerBox, corners + prior * kValuesPerBox, variances)});
                }
            }
        }
        std::vector<Detection> detections;
        for (std::vector<Detection>& ofClass : candidates) {
            sortByScore(ofClass);
            keepFirst(ofClass, m_keptPerClass);
            suppressOverlaps(ofClass, m_overlapThreshold, detections);
        }
        sortByScore(detections);
        keepFirst(detections, m_keptRows);
        if (detections.empty()) {
            return 0;
        }
        ncnn::Mat& rows = top_blobs[0];
        rows.create(kValuesPerRow, static_cast<int>(detections.size()), 4u, opt.blob_allocator);
        if (rows.empty()) {
            return kNoMemory;
        }
        for (std::size_t i = 0; i < detections.size(); ++i) {
            const Detection& detection = detections[i];
            float* row = rows.row(static_cast<int>(i));
            row[0] = static_cast<float>(detection.label);
            row[1] = detection.score;
            std::copy(detection.box.begin(), detection.box.end(), row + 2);
        }
    } catch (const std::bad_alloc&) {
        return kNoMemory;  // ncnn's callers know result codes, not exceptions
    }
    return 0;
}

}  // namespace Kestrova
