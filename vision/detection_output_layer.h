#pragma once
// The output stage of SSD detectors: decodes the boxes of the priors that a class passes,
// suppresses overlapping boxes per class and keeps the strongest rows. It takes the place of
// ncnn's DetectionOutput, which decodes a prior only when its background score is below
// 1 - the score threshold: a shortcut that holds for softmax scores, which sum to 1. With
// scores of a sigmoid each, a class can pass beside a strong background, and ncnn then read
// that box from workspace rows nobody wrote (zeros, or an earlier call's numbers).
//
// Parameters as ncnn's: 0 classes (background first), 1 overlap threshold, 2 boxes kept per
// class before suppression, 3 rows kept, 4 score threshold, 5-8 variances (used when the
// priors carry none). Output: one row per detection of class, score, x-min, y-min, x-max,
// y-max, strongest first; no blob when nothing passes.
//
// Thread-safety: forward is const and keeps no state.
#include <array>
#include <vector>

#include <layer.h>

namespace Kestrova {

class DetectionOutputLayer : public ncnn::Layer {
public:
    DetectionOutputLayer();

    int load_param(const ncnn::ParamDict& pd) override;
    // Inputs: box offsets (4 per prior), class scores (classes per prior) and the priors
    // (row 0 their corners, row 1 their variances).
    int forward(const std::vector<ncnn::Mat>& bottom_blobs, std::vector<ncnn::Mat>& top_blobs,
                const ncnn::Option& opt) const override;

private:
    int m_classes = 0;
    float m_overlapThreshold = 0.05f;
    int m_keptPerClass = 300;
    int m_keptRows = 100;
    float m_scoreThreshold = 0.5f;
    std::array<float, 4> m_variances{0.1f, 0.1f, 0.2f, 0.2f};
};

}  // namespace Kestrova
