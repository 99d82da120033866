#pragma once
// What the description check accepts of each layer type the SDK's networks use: its bottom
// and top counts, the parameters it may carry, the weights ncnn reads for it and the shapes
// of its outputs. Every rule mirrors what this ncnn's layer reads and computes, restricted to
// the forms those networks use; a layer type without a rule is refused.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vision/network_check/blob_shape.h"
#include "vision/network_check/network_description.h"
#include "vision/network_check/weight_layout.h"

namespace Kestrova {

struct LayerRule {
    int minBottoms;
    int maxBottoms;
    int minTops;
    int maxTops;
    std::map<int, bool> params;  // id -> whether it is an array
    // Range-checks the parameters and walks the weights ncnn loads for the layer, in order.
    bool (*load)(const LayerParams& params, WeightLayout& weights);
    // The output shapes for these input shapes; false when ncnn could not run the layer on
    // them safely. Not called for the Input layer, whose shape is the one fed.
    bool (*infer)(const LayerParams& params, const std::vector<BlobShape>& in, std::vector<BlobShape>& out);
};

// The rule for a layer type; null for a type the SDK's networks do not use.
const LayerRule* findLayerRule(const std::string& type);

// The rule tables, split by kind: layers with weights and layers that only move or combine
// values.
void addWeightedLayerRules(std::map<std::string, LayerRule>& rules);
void addShapingLayerRules(std::map<std::string, LayerRule>& rules);

// Helpers the rule tables share.
constexpr int kMaxSide = 1 << 15;     // any blob side, far beyond the SDK's inputs
constexpr int kMaxChannels = 1 << 16; // outputs and channels of any layer
constexpr int64_t kMaxBlobSize = int64_t{1} << 26;  // values in any blob (256 MiB of floats)
constexpr int kMaxKernel = 64;
constexpr int kMaxStride = 32;
constexpr int kMaxPad = 64;

bool inRange(int value, int low, int high);
bool allFinite(const std::vector<float>& values);
bool isFinite(float value);
// The axis of a blob with `dims` dimensions in ncnn's order (0 is the outermost), negative
// values counted from the end; -1 when out of range.
int positiveAxis(int axis, int dims);
// The side along a normalised axis (for 3 dims: 0 = c, 1 = h, 2 = w).
int& sideAt(BlobShape& shape, int axis);
// A sliding window's kernel, stride and pads as convolution and pooling layers read them
// (each height value defaulting to its width value, the other pads to the left pad), under
// the parameter ids the layer uses for them.
struct WindowIds {
    int kernelW, kernelH, strideW, strideH, padLeft, padRight, padTop, padBottom;
};

struct Window {
    int kernelW, kernelH, strideW, strideH, padLeft, padRight, padTop, padBottom;

    Window(const LayerParams& params, const WindowIds& ids);
    bool isValid() const;
};

// ncnn's activation types fused into weighted layers (none, ReLU, leaky ReLU, clip, sigmoid,
// mish, hard swish), each with the exact number of parameters it reads.
bool isValidActivation(const LayerParams& params, int typeId, int paramsId);

}  // namespace Kestrova
