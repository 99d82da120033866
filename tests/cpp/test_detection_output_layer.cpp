#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <layer.h>
#include <paramdict.h>

#include "vision/detection_output_layer.h"

namespace Kestrova {
namespace {

constexpr int kPriorValues = 4;
constexpr float kCornerTolerance = 1e-6f;  // a few units in the last place of a corner near 1
const float kVariances[kPriorValues] = {0.1f, 0.1f, 0.2f, 0.2f};

struct Parameters {
    int classes;
    float overlapThreshold;
    int keptPerClass;
    int keptRows;
    float scoreThreshold;
};

ncnn::ParamDict paramsOf(const Parameters& p)
{
    ncnn::ParamDict pd;
    pd.set(0, p.classes);
    pd.set(1, p.overlapThreshold);
    pd.set(2, p.keptPerClass);
    pd.set(3, p.keptRows);
    pd.set(4, p.scoreThreshold);
    return pd;
}

// The layer's inputs: box offsets, class scores (background first) and priors with variances.
struct Inputs {
    ncnn::Mat offsets;
    ncnn::Mat scores;
    ncnn::Mat priors;
};

Inputs emptyInputs(int priorCount, int classes)
{
    Inputs in{ncnn::Mat(priorCount * kPriorValues), ncnn::Mat(priorCount * classes),
              ncnn::Mat(priorCount * kPriorValues, 2)};
    in.offsets.fill(0.0f);
    in.scores.fill(0.0f);
    for (int i = 0; i < priorCount; ++i) {
        std::copy(kVariances, kVariances + kPriorValues, in.priors.row(1) + i * kPriorValues);
    }
    return in;
}

// Overlapping priors around the middle, offsets of either sign, and scores of a softmax over
// the classes with some strong peaks: every prior that a class passes has a weak background,
// the case ncnn's own layer decodes right.
Inputs softmaxInputs(unsigned seed, int priorCount, int classes)
{
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> centre(0.3f, 0.7f);
    std::uniform_real_distribution<float> side(0.05f, 0.4f);
    std::uniform_real_distribution<float> offset(-2.0f, 2.0f);
    std::normal_distribution<float> logit(0.0f, 3.0f);
    Inputs in = emptyInputs(priorCount, classes);
    for (int i = 0; i < priorCount; ++i) {
        const float x = centre(engine), y = centre(engine), w = side(engine), h = side(engine);
        float* prior = in.priors.row(0) + i * kPriorValues;
        prior[0] = x - w / 2;
        prior[1] = y - h / 2;
        prior[2] = x + w / 2;
        prior[3] = y + h / 2;
        for (int k = 0; k < kPriorValues; ++k) {
            in.offsets[i * kPriorValues + k] = offset(engine);
        }
        std::vector<float> e(static_cast<std::size_t>(classes));
        float sum = 0.0f;
        for (float& value : e) {
            value = std::exp(logit(engine));
            sum += value;
        }
        for (int c = 0; c < classes; ++c) {
            in.scores[i * classes + c] = e[static_cast<std::size_t>(c)] / sum;
        }
    }
    return in;
}

ncnn::Mat forward(ncnn::Layer& layer, const Parameters& p, const Inputs& in)
{
    EXPECT_EQ(layer.load_param(paramsOf(p)), 0);
    ncnn::Option opt;
    opt.num_threads = 1;
    std::vector<ncnn::Mat> tops(1);
    EXPECT_EQ(layer.forward({in.offsets, in.scores, in.priors}, tops, opt), 0);
    return tops.front();
}

std::vector<std::vector<float>> rowsOf(const ncnn::Mat& out)
{
    std::vector<std::vector<float>> rows;
    for (int i = 0; i < out.h; ++i) {
        rows.emplace_back(out.row(i), out.row(i) + out.w);
    }
    return rows;
}

class AgainstNcnn : public ::testing::TestWithParam<Parameters> {};

// Where ncnn's layer decodes every box it reports, both give the same rows. ncnn is built
// with fast math, so its corners may differ in the last bits.
TEST_P(AgainstNcnn, SoftmaxScoresGiveNcnnsRows)
{
    const Parameters& p = GetParam();
    for (unsigned seed : {1u, 2u, 3u}) {
        const Inputs in = softmaxInputs(seed, 400, p.classes);
        DetectionOutputLayer own;
        const std::unique_ptr<ncnn::Layer> stock(ncnn::create_layer_cpu("DetectionOutput"));
        ASSERT_NE(stock, nullptr);
        const auto expected = rowsOf(forward(*stock, p, in));
        const auto actual = rowsOf(forward(own, p, in));
        ASSERT_FALSE(expected.empty()) << "seed " << seed;
        ASSERT_EQ(actual.size(), expected.size()) << "seed " << seed;
        for (std::size_t i = 0; i < actual.size(); ++i) {
            EXPECT_EQ(actual[i][0], expected[i][0]) << "seed " << seed << " row " << i;
            EXPECT_EQ(actual[i][1], expected[i][1]) << "seed " << seed << " row " << i;
            for (std::size_t k = 2; k < actual[i].size(); ++k) {
                EXPECT_NEAR(actual[i][k], expected[i][k], kCornerTolerance) << "seed " << seed << " row " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Parameters, AgainstNcnn, ::testing::Values(
    Parameters{21, 0.45f, 100, 100, 0.35f},  // the object detector's
    Parameters{5, 0.3f, 10, 15, 0.2f},       // few kept per class, fewer rows than kept
    Parameters{3, 0.7f, 300, 5, 0.1f},       // loose suppression, rows cut short
    Parameters{2, 0.0f, 300, 100, 0.3f}));   // any overlap suppresses

// Scores of a sigmoid each: a class may pass beside a strong background, and its box is
// decoded like any other (ncnn's layer read it from memory nobody wrote).
TEST(DetectionOutputLayer, AClassBesideAStrongBackgroundGetsItsDecodedBox)
{
    Inputs in = emptyInputs(3, 3);
    const float corners[3][kPriorValues] = {{0.1f, 0.2f, 0.5f, 0.6f}, {0.6f, 0.6f, 0.8f, 0.9f}, {0, 0, 1, 1}};
    for (int i = 0; i < 3; ++i) {
        std::copy(corners[i], corners[i] + kPriorValues, in.priors.row(0) + i * kPriorValues);
    }
    const float offsets[kPriorValues] = {1.0f, -1.0f, 0.0f, std::log(2.0f) / 0.2f};
    std::copy(offsets, offsets + kPriorValues, static_cast<float*>(in.offsets.data));
    const float scores[3][3] = {{0.9f, 0.6f, 0.1f}, {0.1f, 0.2f, 0.8f}, {0.99f, 0.3f, 0.3f}};
    for (int i = 0; i < 3; ++i) {
        std::copy(scores[i], scores[i] + 3, static_cast<float*>(in.scores.data) + i * 3);
    }
    DetectionOutputLayer layer;
    const auto rows = rowsOf(forward(layer, {3, 0.45f, 100, 100, 0.35f}, in));
    ASSERT_EQ(rows.size(), 2u);
    const std::vector<float> strongest{2.0f, 0.8f, 0.6f, 0.6f, 0.8f, 0.9f};
    for (std::size_t k = 0; k < strongest.size(); ++k) {
        EXPECT_NEAR(rows[0][k], strongest[k], kCornerTolerance) << k;
    }
    // Prior 0 moved by a tenth of its side right and up, twice as high.
    const std::vector<float> besideBackground{1.0f, 0.6f, 0.14f, -0.04f, 0.54f, 0.76f};
    for (std::size_t k = 0; k < besideBackground.size(); ++k) {
        EXPECT_NEAR(rows[1][k], besideBackground[k], kCornerTolerance) << k;
    }
}

TEST(DetectionOutputLayer, NothingAboveTheThresholdGivesNoRows)
{
    const Inputs in = emptyInputs(4, 3);
    DetectionOutputLayer layer;
    EXPECT_TRUE(forward(layer, {3, 0.45f, 100, 100, 0.35f}, in).empty());
}

TEST(DetectionOutputLayer, RefusesFewerThanTwoClasses)
{
    for (const int classes : {1, 0, -233}) {
        DetectionOutputLayer layer;
        EXPECT_NE(layer.load_param(paramsOf({classes, 0.45f, 100, 100, 0.35f})), 0) << classes;
    }
}

}  // namespace
}  // namespace Kestrova
