// Rules for the layers without weights: element-wise operations, activations, pooling,
// resizing, reshaping, joining and splitting blobs, and the SSD head.
#include "vision/network_check/layer_rules.h"

#include <algorithm>
#include <set>

namespace Kestrova {
namespace {

constexpr int kLastUnaryOp = 19;    // ncnn's UnaryOp operations, abs to trunc
constexpr int kLastBinaryOp = 11;   // ncnn's BinaryOp operations, add to reverse atan2
constexpr int kLastEltwiseOp = 2;   // product, sum, max
constexpr int kLastReductionOp = 10;
constexpr int kMaxClasses = 1024;
constexpr int kMaxDetections = 1 << 16;
constexpr int kWholeRest = -233;    // a Slice part, PriorBox size or step taken from the blobs
constexpr int kUnsetReshape = -233; // a Reshape side not given

bool noParams(const LayerParams&, WeightLayout&)
{
    return true;
}

bool sameShape(const LayerParams&, const std::vector<BlobShape>& in, std::vector<BlobShape>& out)
{
    std::fill(out.begin(), out.end(), in.front());
    return true;
}

bool loadReLU(const LayerParams& p, WeightLayout&)
{
    return isFinite(p.real(0, 0.0f));
}

bool loadClip(const LayerParams& p, WeightLayout&)
{
    const float low = p.real(0, -3.4e38f);
    const float high = p.real(1, 3.4e38f);
    return isFinite(low) && isFinite(high) && low <= high;
}

bool loadUnaryOp(const LayerParams& p, WeightLayout&)
{
    return inRange(p.integer(0, 0), 0, kLastUnaryOp);
}

// BinaryOp: 0 operation, 1 with a scalar (then one input), 2 the scalar.
bool loadBinaryOp(const LayerParams& p, WeightLayout&)
{
    return inRange(p.integer(0, 0), 0, kLastBinaryOp) && inRange(p.integer(1, 0), 0, 1) && isFinite(p.real(2, 0.0f));
}

// One input expanded to the other's dimensions the way ncnn's BinaryOp does: a 1-D input
// against channels or widths, a 2-D input against the inner sides.
BlobShape expandedTo(const BlobShape& a, const BlobShape& b)
{
    if (a.dims >= b.dims) {
        return a;
    }
    if (b.dims == 2) {
        return a.w == b.h ? BlobShape{2, 1, a.w, 1} : BlobShape{2, a.w, 1, 1};
    }
    if (a.dims == 1) {
        return a.w == b.c ? BlobShape{3, 1, 1, a.w} : BlobShape{3, a.w, 1, 1};
    }
    return BlobShape{3, 1, a.w, a.h};
}

bool broadcasts(int a, int b)
{
    return a == b || a == 1 || b == 1;
}

bool inferBinaryOp(const LayerParams& p, const std::vector<BlobShape>& in, std::vector<BlobShape>& out)
{
    const bool withScalar = p.integer(1, 0) != 0;
    if (in.size() != (withScalar ? 1u : 2u)) {
        return false;
    }
    if (withScalar) {
        out.front() = in.front();
        return true;
    }
    const BlobShape a = expandedTo(in[0], in[1]);
    const BlobShape b = expandedTo(in[1], in[0]);
    out.front() = {a.dims, std::max(a.w, b.w), std::max(a.h, b.h), std::max(a.c, b.c)};
    return broadcasts(a.w, b.w) && broadcasts(a.h, b.h) && broadcasts(a.c, b.c);
}

// Eltwise: 0 operation, 1 one coefficient per input (sum only).
bool loadEltwise(const LayerParams& p, WeightLayout&)
{
    return inRange(p.integer(0, 0), 0, kLastEltwiseOp) && allFinite(p.reals(1));
}

bool inferEltwise(const LayerParams& p, const std::vector<BlobShape>& in, std::vector<BlobShape>& out)
{
    const std::size_t coefficients = p.reals(1).size();
    out.front() = in.front();
    return std::all_of(in.begin(), in.end(), [&](const BlobShape& x) { return x == in.front(); }) &&
           (coefficients == 0 || coefficients == in.size());
}

bool inferConcat(const LayerParams& p, const std::vector<BlobShape>& in, std::vector<BlobShape>& out)
{
    const int axis = positiveAxis(p.integer(0, 0), in.front().dims);
    if (axis < 0) {
        return false;
    }
    BlobShape joined = in.front();
    int64_t total = 0;
    for (BlobShape x : in) {
        total += sideAt(x, axis);
        sideAt(x, axis) = sideAt(joined, axis);
        if (!(x == joined)) {
            return false;  // every other side must match
        }
    }
    if (total > kMaxBlobSize) {
        return false;
    }
    sideAt(joined, axis) = static_cast<int>(total);
    out.front() = joined;
    return true;
}

// Slice: 0 the parts (one per output; -233 shares out what is left), 1 the axis.
bool loadSlice(const LayerParams& p, WeightLayout&)
{
    const std::vector<int> parts = p.integers(0);
    return !parts.empty() &&
           std::all_of(parts.begin(), parts.end(), [](int part) { return part == kWholeRest || part > 0; });
}

bool inferSlice(const LayerParams& p, const std::vector<BlobShape>& in, std::vector<BlobShape>& out)
{
    const std::vector<int> parts = p.integers(0);
    const int axis = positiveAxis(p.integer(1, 0), in.front().dims);
    if (axis < 0 || parts.size() != out.size()) {
        return false;
    }
    BlobShape x = in.front();
    const int whole = sideAt(x, axis);
    int taken = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const int part = parts[i] == kWholeRest ? (whole - taken) / static_cast<int>(parts.size() - i) : parts[i];
        if (part < 1 || part > whole - taken) {
            return false;
        }
        taken += part;
        sideAt(x, axis) = part;
        out[i] = x;
    }
    return taken == whole;
}

// Reshape: 0 w, 1 h, 2 c; 0 keeps the input's side, -1 takes what is left. The sides given
// set the output's dimensions.
bool loadReshape(const LayerParams& p, WeightLayout&)
{
    int inferred = 0;
    for (const int id : {0, 1, 2}) {
        const int side = p.integer(id, kUnsetReshape);
        if (side == -1) {
            ++inferred;
        } else if (side != kUnsetReshape && !inRange(side, 0, kMaxSide)) {
            return false;
        }
    }
    return p.integer(0, kUnsetReshape) != kUnsetReshape && inferred <= 1;
}

bool inferReshape(const LayerParams& p, const std::vector<BlobShape>& in, std::vector<BlobShape>& out)
{
    const BlobShape& x = in.front();
    const int given[] = {p.integer(0, kUnsetReshape), p.integer(1, kUnsetReshape), p.integer(2, kUnsetReshape)};
    const int inputSides[] = {x.w, x.h, x.c};
    const int dims = given[1] == kUnsetReshape ? 1 : given[2] == kUnsetReshape ? 2 : 3;
    int64_t known = 1;
    int sides[] = {1, 1, 1};
    int inferredAt = -1;
    for (int i = 0; i < dims; ++i) {
        sides[i] = given[i] == 0 ? inputSides[i] : given[i];
        if (sides[i] == -1) {
            inferredAt = i;
        } else {
            known *= sides[i];
        }
    }
    if (inferredAt >= 0) {
        sides[inferredAt] = static_cast<int>(x.size() / known);
        known *= sides[inferredAt];
    }
    out.front() = {dims, sides[0], sides[1], sides[2]};
    return known == x.size() && sides[0] > 0 && sides[1] > 0 && sides[2] > 0;
}

bool inferFlatten(const LayerParams&, const std::vector<BlobShape>& in, std::vector<BlobShape>& out)
{
    out.front() = {1, static_cast<int>(in.front().size()), 1, 1};
    return in.front().size() <= kMaxBlobSize;
}

// Permute: 0 the order of (w, h, c) in the output, as ncnn numbers them.
bool inferPermute(const LayerParams& p, const std::vector<BlobShape>& in, std::vector<BlobShape>& out)
{
    const BlobShape& x = in.front();
    const int order = p.integer(0, 0);
    if (x.dims == 2 && inRange(order, 0, 1)) {
        out.front() = order == 0 ? x : BlobShape{2, x.h, x.w, 1};
        return true;
    }
    if (x.dims != 3 || !inRange(order, 0, 5)) {
        return false;
    }
    const BlobShape orders[] = {{3, x.w, x.h, x.c}, {3, x.h, x.w, x.c}, {3, x.w, x.c, x.h},
                                {3, x.c, x.w, x.h}, {3, x.h, x.c, x.w}, {3, x.c, x.h, x.w}};
    out.front() = orders[order];
    return true;
}

// Softmax: 0 the axis, 1 set when the axis follows ncnn's fixed numbering (required for
// any axis but 0).
bool loadSoftmax(const LayerParams& p, WeightLayout&)
{
    const int fixed = p.integer(1, 0);
    return inRange(fixed, 0, 1) && (fixed == 1 || p.integer(0, 0) == 0);
}

bool inferSoftmax(const LayerParams& p, const std::vector<BlobShape>& in, std::vector<BlobShape>& out)
{
    out.front() = in.front();
    return positiveAxis(p.integer(0, 0), in.front().dims) >= 0;
}

// Reduction: 0 operation, 1 reduce all (must be 0), 2 coefficient, 3 the axes, 4 keep the
// reduced sides (must be 1), 5 set for ncnn's fixed axis numbering (must be 1).
bool loadReduction(const LayerParams& p, WeightLayout&)
{
    return inRange(p.integer(0, 0), 0, kLastReductionOp) && p.integer(1, 1) == 0 && isFinite(p.real(2, 1.0f)) &&
           !p.integers(3).empty() && p.integer(4, 0) == 1 && p.integer(5, 0) == 1;
}

bool inferReduction(const LayerParams& p, const std::vector<BlobShape>& in, std::vector<BlobShape>& out)
{
    BlobShape y = in.front();
    std::set<int> axes;
    for (const int axis : p.integers(3)) {
        const int positive = positiveAxis(axis, y.dims);
        if (positive < 0 || !axes.insert(positive).second) {
            return false;
        }
        sideAt(y, positive) = 1;
    }
    out.front() = y;
    return y.dims == 3;
}

// Pooling: 0 max or average, 1/11 kernel, 2/12 stride, 3/14/13/15 pads (left, right, top,
// bottom), 4 global, 5 pad mode (full, valid, same upper, same lower), 6 average counts pads.
enum PoolingParam {
    kPoolType = 0, kKernelW = 1, kStrideW = 2, kPadLeft = 3, kGlobal = 4, kPadMode = 5, kCountPads = 6,
    kKernelH = 11, kStrideH = 12, kPadTop = 13, kPadRight = 14, kPadBottom = 15,
};

// One side's output as ncnn pads it before pooling.
int64_t pooledSide(int64_t size, int kernel, int stride, int before, int after, int padMode)
{
    int64_t padded = size + before + after;
    if (padMode == 0) {  // full: pads the tail up to a whole stride
        const int64_t tail = (padded - kernel) % stride;
        padded += tail > 0 ? stride - tail : 0;
    } else if (padMode >= 2) {  // same: pads to cover every stride step, whatever the pads say
        padded = std::max(size, kernel + (size - 1) / stride * stride);
    }
    return padded < kernel ? 0 : (padded - kernel) / stride + 1;
}

Window poolingWindow(const LayerParams& p)
{
    return Window(p, {kKernelW, kKernelH, kStrideW, kStrideH, kPadLeft, kPadRight, kPadTop, kPadBottom});
}

bool loadPooling(const LayerParams& p, WeightLayout&)
{
    if (!inRange(p.integer(kPoolType, 0), 0, 1) || !inRange(p.integer(kGlobal, 0), 0, 1) ||
        !inRange(p.integer(kCountPads, 0), 0, 1)) {
        return false;
    }
    return p.integer(kGlobal, 0) == 1 || (poolingWindow(p).isValid() && inRange(p.integer(kPadMode, 0), 0, 3));
}

bool inferPooling(const LayerParams& p, const std::vector<BlobShape>& in, std::vector<BlobShape>& out)
{
    const BlobShape& x = in.front();
    if (x.dims != 3) {
        return false;
    }
    if (p.integer(kGlobal, 0) == 1) {
        out.front() = {1, x.c, 1, 1};
        return true;
    }
    const Window g = poolingWindow(p);
    const int padMode = p.integer(kPadMode, 0);
    const int64_t w = pooledSide(x.w, g.kernelW, g.strideW, g.padLeft, g.padRight, padMode);
    const int64_t h = pooledSide(x.h, g.kernelH, g.strideH, g.padTop, g.padBottom, padMode);
    out.front() = {3, static_cast<int>(w), static_cast<int>(h), x.c};
    return w >= 1 && h >= 1;
}

// Interp: 0 resize type (nearest, bilinear, bicubic), 1/2 height and width scales, 3/4
// output height and width (both set, or the scales apply), 6 align corners.
bool loadInterp(const LayerParams& p, WeightLayout&)
{
    return inRange(p.integer(0, 0), 1, 3) && isFinite(p.real(1, 1.0f)) && isFinite(p.real(2, 1.0f)) &&
           inRange(p.integer(3, 0), 0, kMaxSide) && inRange(p.integer(4, 0), 0, kMaxSide) &&
           inRange(p.integer(6, 0), 0, 1);
}

bool inferInterp(const LayerParams& p, const std::vector<BlobShape>& in, std::vector<BlobShape>& out)
{
    const BlobShape& x = in.front();
    int64_t w = p.integer(4, 0);
    int64_t h = p.integer(3, 0);
    if (w == 0 || h == 0) {
        // ncnn scales in single precision and truncates.
        const float scaledW = static_cast<float>(x.w) * p.real(2, 1.0f);
        const float scaledH = static_cast<float>(x.h) * p.real(1, 1.0f);
        if (!(scaledW >= 1.0f && scaledW <= kMaxSide && scaledH >= 1.0f && scaledH <= kMaxSide)) {
            return false;
        }
        w = static_cast<int64_t>(scaledW);
        h = static_cast<int64_t>(scaledH);
    }
    out.front() = {3, static_cast<int>(w), static_cast<int>(h), x.c};
    return x.dims == 3;
}

// Crop to the second input's shape: 0/1/2 the w, h and c offsets.
bool loadCrop(const LayerParams& p, WeightLayout&)
{
    return inRange(p.integer(0, 0), 0, kMaxSide) && inRange(p.integer(1, 0), 0, kMaxSide) &&
           inRange(p.integer(2, 0), 0, kMaxChannels);
}

bool inferCrop(const LayerParams& p, const std::vector<BlobShape>& in, std::vector<BlobShape>& out)
{
    const BlobShape& x = in[0];
    const BlobShape& reference = in[1];
    out.front() = reference;
    return x.dims == 3 && reference.dims == 3 && p.integer(0, 0) + reference.w <= x.w &&
           p.integer(1, 0) + reference.h <= x.h && p.integer(2, 0) + reference.c <= x.c;
}

// PriorBox (SSD): 0 minimum sizes, 1 maximum sizes (none or one per minimum), 2 aspect
// ratios, 3-6 variances, 7 flip, 8 clip, 9/10 image size and 11/12 steps (-233: from the
// blobs), 13 offset. Inputs: the feature map and the image.
enum PriorBoxParam {
    kMinSizes = 0, kMaxSizes = 1, kRatios = 2, kFlip = 7, kClip = 8, kImageW = 9, kImageH = 10, kStepW = 11,
    kStepH = 12, kOffset = 13,
};

bool loadPriorBox(const LayerParams& p, WeightLayout&)
{
    const std::vector<float> minSizes = p.reals(kMinSizes);
    const std::vector<float> maxSizes = p.reals(kMaxSizes);
    for (const int id : {3, 4, 5, 6, static_cast<int>(kOffset)}) {
        if (!isFinite(p.real(id, 0.0f))) {
            return false;
        }
    }
    for (const int id : {kImageW, kImageH}) {
        const int side = p.integer(id, 0);
        if (side != kWholeRest && !inRange(side, 1, kMaxSide)) {
            return false;
        }
    }
    for (const int id : {kStepW, kStepH}) {
        const float step = p.real(id, static_cast<float>(kWholeRest));
        if (step != static_cast<float>(kWholeRest) && !(step > 0.0f && step <= kMaxSide)) {
            return false;
        }
    }
    return !minSizes.empty() && (maxSizes.empty() || maxSizes.size() == minSizes.size()) && allFinite(minSizes) &&
           allFinite(maxSizes) && allFinite(p.reals(kRatios)) && p.reals(kRatios).size() <= 16 &&
           inRange(p.integer(kFlip, 1), 0, 1) && inRange(p.integer(kClip, 0), 0, 1);
}

bool inferPriorBox(const LayerParams& p, const std::vector<BlobShape>& in, std::vector<BlobShape>& out)
{
    const auto minSizes = static_cast<int64_t>(p.reals(kMinSizes).size());
    const auto maxSizes = static_cast<int64_t>(p.reals(kMaxSizes).size());
    const auto ratios = static_cast<int64_t>(p.reals(kRatios).size());
    const int64_t priors = minSizes * ratios * (p.integer(kFlip, 1) != 0 ? 2 : 1) + minSizes + maxSizes;
    const int64_t values = 4 * int64_t{in[0].w} * in[0].h * priors;
    out.front() = {2, static_cast<int>(std::min(values, kMaxBlobSize)), 2, 1};
    return in[0].dims == 3 && in[1].dims == 3 && values <= kMaxBlobSize;
}

// DetectionOutput (SSD): 0 classes, 1 overlap threshold, 2 candidates per class kept before
// suppression, 3 detections kept, 4 score threshold, 5-8 variances. Inputs: box offsets,
// class scores and the prior boxes.
bool loadDetectionOutput(const LayerParams& p, WeightLayout&)
{
    for (const int id : {1, 4, 5, 6, 7, 8}) {
        if (!isFinite(p.real(id, 0.0f))) {
            return false;
        }
    }
    return inRange(p.integer(0, 0), 2, kMaxClasses) && inRange(p.integer(2, 300), 0, kMaxDetections) &&
           inRange(p.integer(3, 100), 0, kMaxDetections);
}

bool inferDetectionOutput(const LayerParams& p, const std::vector<BlobShape>& in, std::vector<BlobShape>& out)
{
    const BlobShape& priors = in[2];
    const int64_t count = priors.w / 4;
    out.front() = BlobShape{};  // as many rows as detections: nothing may take it as input
    return priors.dims == 2 && priors.h == 2 && priors.w % 4 == 0 && in[0].size() == count * 4 &&
           in[1].size() == count * p.integer(0, 0);
}

std::map<int, bool> scalars(std::initializer_list<int> ids)
{
    std::map<int, bool> params;
    for (const int id : ids) {
        params.emplace(id, false);
    }
    return params;
}

}  // namespace

void addShapingLayerRules(std::map<std::string, LayerRule>& rules)
{
    constexpr int kAny = 1 << 10;  // more bottoms or tops than any layer has
    rules.emplace("Split", LayerRule{1, 1, 1, kAny, {}, noParams, sameShape});
    rules.emplace("Noop", LayerRule{1, kAny, 0, 0, {}, noParams, sameShape});
    rules.emplace("ReLU", LayerRule{1, 1, 1, 1, scalars({0}), loadReLU, sameShape});
    rules.emplace("Sigmoid", LayerRule{1, 1, 1, 1, {}, noParams, sameShape});
    rules.emplace("Clip", LayerRule{1, 1, 1, 1, scalars({0, 1}), loadClip, sameShape});
    rules.emplace("UnaryOp", LayerRule{1, 1, 1, 1, scalars({0}), loadUnaryOp, sameShape});
    rules.emplace("BinaryOp", LayerRule{1, 2, 1, 1, scalars({0, 1, 2}), loadBinaryOp, inferBinaryOp});
    rules.emplace("Eltwise", LayerRule{2, kAny, 1, 1, {{0, false}, {1, true}}, loadEltwise, inferEltwise});
    rules.emplace("Concat", LayerRule{1, kAny, 1, 1, scalars({0}), noParams, inferConcat});
    rules.emplace("Slice", LayerRule{1, 1, 1, kAny, {{0, true}, {1, false}}, loadSlice, inferSlice});
    rules.emplace("Reshape", LayerRule{1, 1, 1, 1, scalars({0, 1, 2}), loadReshape, inferReshape});
    rules.emplace("Flatten", LayerRule{1, 1, 1, 1, {}, noParams, inferFlatten});
    rules.emplace("Permute", LayerRule{1, 1, 1, 1, scalars({0}), noParams, inferPermute});
    rules.emplace("Softmax", LayerRule{1, 1, 1, 1, scalars({0, 1}), loadSoftmax, inferSoftmax});
    rules.emplace("Reduction",
                  LayerRule{1, 1, 1, 1, {{0, false}, {1, false}, {2, false}, {3, true}, {4, false}, {5, false}},
                            loadReduction, inferReduction});
    rules.emplace("Pooling", LayerRule{1, 1, 1, 1,
                                       scalars({kPoolType, kKernelW, kStrideW, kPadLeft, kGlobal, kPadMode, kCountPads,
                                                kKernelH, kStrideH, kPadTop, kPadRight, kPadBottom}),
                                       loadPooling, inferPooling});
    rules.emplace("Interp", LayerRule{1, 1, 1, 1, scalars({0, 1, 2, 3, 4, 6}), loadInterp, inferInterp});
    rules.emplace("Crop", LayerRule{2, 2, 1, 1, scalars({0, 1, 2}), loadCrop, inferCrop});
    rules.emplace("PriorBox", LayerRule{2, 2, 1, 1,
                                        {{kMinSizes, true}, {kMaxSizes, true}, {kRatios, true}, {3, false},
                                         {4, false}, {5, false}, {6, false}, {kFlip, false}, {kClip, false},
                                         {kImageW, false}, {kImageH, false}, {kStepW, false}, {kStepH, false},
                                         {kOffset, false}},
                                        loadPriorBox, inferPriorBox});
    rules.emplace("DetectionOutput", LayerRule{3, 3, 1, 1, scalars({0, 1, 2, 3, 4, 5, 6, 7, 8}),
                                               loadDetectionOutput, inferDetectionOutput});
}

}  // namespace Kestrova
