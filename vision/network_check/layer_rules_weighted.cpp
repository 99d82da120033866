// Rules for the layers that read weights: convolutions, the fully connected layer,
// normalisation, PReLU, constants and channel padding.
#include "vision/network_check/layer_rules.h"

namespace Kestrova {
namespace {

// Checks the parameters, weight blocks and shapes of the layer types that carry weights, and
// registers one rule per type in addWeightedLayerRules. Each rule pairs a table of allowed
// parameter ids, each mapped to whether it must hold an array, with a load function and an infer
// function. The load function validates parameters and reads weight blocks from a WeightLayout in
// sequence. The infer function derives the output shape from the input shape. The three
// convolution types share one parameter enum and the Geometry struct, which load and infer each
// rebuild from the same LayerParams; infer also checks that the declared weight count fits the
// input channels.
constexpr int kMaxDilation = 32;

// Convolution parameter ids, shared by the convolution layers.
enum ConvolutionParam {
    kNumOutput = 0,
    kKernelW = 1,
    kDilationW = 2,
    kStrideW = 3,
    kPadLeft = 4,
    kBiasTerm = 5,
    kWeightDataSize = 6,
    kGroup = 7,
    kInt8ScaleTerm = 8,
    kActivationType = 9,
    kActivationParams = 10,
    kKernelH = 11,
    kDilationH = 12,
    kStrideH = 13,
    kPadTop = 14,
    kPadRight = 15,
    kPadBottom = 16,
};

// A convolution's geometry as ncnn's layer reads it.
struct Geometry {
    // Kernel, stride and padding for both axes, read from the eight ids listed in the constructor.
    Window window;
    int numOutput;
    int dilationW, dilationH;
    int group;
    // Declared count of weight values; both infer functions require it to equal weightsFor of the
    // input channels.
    int weightDataSize;

    // Missing ids fall back to no outputs, dilation 1 and one group. dilationH copies dilationW,
    // which works because dilationW is declared, and so initialised, first; a layer giving only id
    // 2 dilates both axes alike.
    explicit Geometry(const LayerParams& p)
        : window(p, {kKernelW, kKernelH, kStrideW, kStrideH, kPadLeft, kPadRight, kPadTop, kPadBottom}),
          numOutput(p.integer(kNumOutput, 0)),
          dilationW(p.integer(kDilationW, 1)),
          dilationH(p.integer(kDilationH, dilationW)),
          group(p.integer(kGroup, 1)),
          weightDataSize(p.integer(kWeightDataSize, 0))
    {
    }

    // Taken in 64 bits so a large kernel area cannot overflow before weightsFor multiplies it
    // further.
    int64_t kernelSize() const { return int64_t{window.kernelW} * window.kernelH; }
    // The span the dilated kernel covers: a 3-wide kernel with dilation 2 reaches 2 * 2 + 1 = 5
    // columns.
    int extentW() const { return dilationW * (window.kernelW - 1) + 1; }
    int extentH() const { return dilationH * (window.kernelH - 1) + 1; }

    bool isValid() const
    {
        // numOutput must split evenly into groups, and a layer declaring no weights is refused.
        return window.isValid() && inRange(numOutput, 1, kMaxChannels) && inRange(dilationW, 1, kMaxDilation) &&
               inRange(dilationH, 1, kMaxDilation) && inRange(group, 1, kMaxChannels) && numOutput % group == 0 &&
               weightDataSize > 0;
    }

    // The weight count for `channels` inputs, as ncnn's grouped kernels index them.
    int64_t weightsFor(int channels) const
    {
        // Example: a 3x3 kernel, 8 input channels, 4 outputs and 2 groups give 9 * 4 * 2 * 2 =
        // 144. The channel division truncates, so the infer functions check channels % group
        // first.
        return kernelSize() * (channels / group) * (numOutput / group) * group;
    }
};

// Only the activation parameters must be an array. Group is absent here and is added only for the
// depthwise types.
const std::map<int, bool> kConvolutionParams = {
    {kNumOutput, false}, {kKernelW, false},  {kDilationW, false},      {kStrideW, false},
    {kPadLeft, false},   {kBiasTerm, false}, {kWeightDataSize, false}, {kInt8ScaleTerm, false},
    {kActivationType, false}, {kActivationParams, true}, {kKernelH, false}, {kDilationH, false},
    {kStrideH, false},   {kPadTop, false},   {kPadRight, false},       {kPadBottom, false},
};

// Takes the table by value, so the shared kConvolutionParams stays unchanged.
std::map<int, bool> withGroup(std::map<int, bool> params)
{
    params.emplace(kGroup, false);
    return params;
}

// Deconvolution drops the int8 scale id, matching loadDeconvolution, which never allows int8
// weights.
std::map<int, bool> withoutInt8(std::map<int, bool> params)
{
    params.erase(kInt8ScaleTerm);
    return params;
}

// The weight block, then the bias; int8 weights only where the layer also reads the scales
// its int8 kernels need.
bool loadKernelAndBias(const LayerParams& p, const Geometry& g, bool int8Allowed, WeightLayout& weights)
{
    WeightForm form = WeightForm::Float;
    // tagged reports the stored form of the weight block through form. An int8 block is refused
    // unless int8Allowed, and the && chain stops at the first failure, so no later block is read.
    if (!g.isValid() || !inRange(p.integer(kBiasTerm, 0), 0, 1) ||
        !isValidActivation(p, kActivationType, kActivationParams) || !weights.tagged(g.weightDataSize, form) ||
        (form == WeightForm::Int8 && !int8Allowed)) {
        return false;
    }
    // A bias term of 1 reads one value per output after the weights.
    return p.integer(kBiasTerm, 0) == 0 || weights.raw(g.numOutput);
}

// Int8 scale terms as the SDK's quantised networks write them: 1 (per output, or per group
// for depthwise) or 2 (one shared scale). Terms above 100 requantise the output and are not used.
int int8ScaleTerm(const LayerParams& p)
{
    const int term = p.integer(kInt8ScaleTerm, 0);
    // Any other value, including the requantising terms above 100, maps to -1, which each caller
    // refuses.
    return inRange(term, 0, 2) ? term : -1;
}

bool loadConvolution(const LayerParams& p, WeightLayout& weights)
{
    const Geometry g(p);
    const int term = int8ScaleTerm(p);
    // Any nonzero term permits int8 weights.
    if (term < 0 || !loadKernelAndBias(p, g, term != 0, weights)) {
        return false;
    }
    // Weight scales per output, then the input scale.
    return term == 0 || (weights.raw(g.numOutput) && weights.raw(1));
}

bool loadDepthwise(const LayerParams& p, WeightLayout& weights)
{
    const Geometry g(p);
    const int term = int8ScaleTerm(p);
    if (term < 0 || !loadKernelAndBias(p, g, term != 0, weights)) {
        return false;
    }
    // Weight scales per group (term 1) or one for all (term 2), then the input scale.
    return term == 0 || (weights.raw(term == 1 ? g.group : 1) && weights.raw(1));
}

bool loadDeconvolution(const LayerParams& p, WeightLayout& weights)
{
    // Deconvolution never accepts int8 weights and reads no scales.
    return loadKernelAndBias(p, Geometry(p), false, weights);
}

bool isImage(const std::vector<BlobShape>& in)
{
    // Assumes in holds at least one shape; only a three-dimensional shape counts as an image.
    return in.front().dims == 3;
}

bool inferConvolution(const LayerParams& p, const std::vector<BlobShape>& in, std::vector<BlobShape>& out)
{
    const Geometry g(p);
    const BlobShape& x = in.front();
    const Window& k = g.window;
    // Padded sizes are taken in 64 bits so large pads cannot overflow int before the comparison
    // with the kernel extent.
    const int64_t paddedW = int64_t{x.w} + k.padLeft + k.padRight;
    const int64_t paddedH = int64_t{x.h} + k.padTop + k.padBottom;
    // The group check comes before weightsFor in the chain, so the channel division inside it is
    // exact.
    if (!isImage(in) || x.c % g.group != 0 || g.weightsFor(x.c) != g.weightDataSize || paddedW < g.extentW() ||
        paddedH < g.extentH()) {
        return false;
    }
    // Example: width 10 padded by 1 and 1 to 12, extent 5 and stride 2 give (12 - 5) / 2 + 1 = 4
    // columns; the channels are numOutput.
    out.front() = {3, static_cast<int>((paddedW - g.extentW()) / k.strideW + 1),
                   static_cast<int>((paddedH - g.extentH()) / k.strideH + 1), g.numOutput};
    return true;
}

bool inferDeconvolution(const LayerParams& p, const std::vector<BlobShape>& in, std::vector<BlobShape>& out)
{
    const Geometry g(p);
    const BlobShape& x = in.front();
    if (!isImage(in) || x.c % g.group != 0 || g.weightsFor(x.c) != g.weightDataSize) {
        return false;
    }
    // The full output, then the pads cut from its borders.
    const Window& k = g.window;
    // Example: width 4, stride 2, extent 3 and pads 1 and 1 give 3 * 2 + 3 - 2 = 7.
    const int64_t w = (int64_t{x.w} - 1) * k.strideW + g.extentW() - k.padLeft - k.padRight;
    const int64_t h = (int64_t{x.h} - 1) * k.strideH + g.extentH() - k.padTop - k.padBottom;
    // Pads that consume the whole output, or a side beyond kMaxSide, are refused.
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) {
        return false;
    }
    out.front() = {3, static_cast<int>(w), static_cast<int>(h), g.numOutput};
    return true;
}

// Fully connected: 0 outputs, 1 bias, 2 weight count, 9/10 activation.
bool loadInnerProduct(const LayerParams& p, WeightLayout& weights)
{
    const int outputs = p.integer(0, 0);
    const int size = p.integer(2, 0);
    WeightForm form = WeightForm::Float;
    // The weight count must be a multiple of the output count, because inferInnerProduct divides
    // it to get the input length; int8 weights are refused.
    if (!inRange(outputs, 1, kMaxChannels) || size <= 0 || size % outputs != 0 || !inRange(p.integer(1, 0), 0, 1) ||
        !isValidActivation(p, 9, 10) || !weights.tagged(size, form) || form != WeightForm::Float) {
        return false;
    }
    // A bias term of 1 reads one value per output.
    return p.integer(1, 0) == 0 || weights.raw(outputs);
}

bool inferInnerProduct(const LayerParams& p, const std::vector<BlobShape>& in, std::vector<BlobShape>& out)
{
    const int outputs = p.integer(0, 0);
    // Example: 1024 weights and 8 outputs give 128 inputs.
    const int inputs = p.integer(2, 0) / outputs;
    const BlobShape& x = in.front();
    // A two-dimensional input whose rows are exactly that long is multiplied row by row: w 128 and
    // h 5 give an 8 by 5 output.
    if (x.dims == 2 && x.w == inputs) {
        out.front() = {2, outputs, x.h, 1};  // one product per row
        return true;
    }
    // Any other shape is flattened, so its total size must equal the input length; out is written
    // even when this fails.
    out.front() = {1, outputs, 1, 1};
    return x.size() == inputs;
}

// The side per-channel parameters apply along: w for one dim, h for two, c for three.
int channelSide(const BlobShape& x)
{
    // Example: a three-dimensional shape with 16 channels gives 16.
    return x.dims == 1 ? x.w : x.dims == 2 ? x.h : x.c;
}

bool loadBatchNorm(const LayerParams& p, WeightLayout& weights)
{
    // Id 1 is read as a float and must be finite; the four reads then follow in the order of the
    // comment below.
    const int channels = p.integer(0, 0);
    // Slope, mean, variance and bias per channel.
    return inRange(channels, 1, kMaxChannels) && isFinite(p.real(1, 0.0f)) && weights.raw(channels) &&
           weights.raw(channels) && weights.raw(channels) && weights.raw(channels);
}

bool inferBatchNorm(const LayerParams& p, const std::vector<BlobShape>& in, std::vector<BlobShape>& out)
{
    out.front() = in.front();
    // A two-dimensional input, for example, needs h equal to id 0.
    return channelSide(in.front()) == p.integer(0, 0);
}

bool loadPReLU(const LayerParams& p, WeightLayout& weights)
{
    const int slopes = p.integer(0, 0);
    // At least one slope, and no more than kMaxChannels.
    return inRange(slopes, 1, kMaxChannels) && weights.raw(slopes);
}

bool inferPReLU(const LayerParams& p, const std::vector<BlobShape>& in, std::vector<BlobShape>& out)
{
    const int slopes = p.integer(0, 0);
    out.front() = in.front();
    // A single slope fits any input; otherwise there must be one per channelSide entry.
    return slopes == 1 || slopes == channelSide(in.front());
}

// Constants: 0 w, 1 h, 2 c, read as plain floats.
BlobShape memoryShape(const LayerParams& p)
{
    const int w = p.integer(0, 0);
    const int h = p.integer(1, 0);
    const int c = p.integer(2, 0);
    // Dims follow the highest nonzero id, and missing sides read as 1: w 5 alone gives {1, 5, 1,
    // 1}, while h 3 and c 2 give {3, 5, 3, 2}.
    return {c != 0 ? 3 : h != 0 ? 2 : 1, w, h != 0 ? h : 1, c != 0 ? c : 1};
}

bool loadMemoryData(const LayerParams& p, WeightLayout& weights)
{
    const int h = p.integer(1, 0);
    const int c = p.integer(2, 0);
    const BlobShape shape = memoryShape(p);
    // A channel count without a height is refused; the weight read covers the size of the built
    // shape.
    return inRange(shape.w, 1, kMaxSide) && inRange(h, 0, kMaxSide) && inRange(c, 0, kMaxChannels) &&
           (c == 0 || h != 0) && weights.raw(shape.size());
}

bool inferMemoryData(const LayerParams& p, const std::vector<BlobShape>&, std::vector<BlobShape>& out)
{
    // Inputs are ignored; the shape comes from the parameters alone.
    out.front() = memoryShape(p);
    return true;
}

// Padding: 0 top, 1 bottom, 2 left, 3 right, 4 type, 5 value, 6 per-channel value count,
// 7 front and 8 behind (channels). Constant and edge padding; channels only padded with a constant.
enum PaddingParam { kTop = 0, kBottom = 1, kLeft = 2, kRight = 3, kType = 4, kValue = 5, kPerChannel = 6, kFront = 7, kBehind = 8 };
// Types 0 and 1 are the only ones loadPadding accepts.
constexpr int kConstantPadding = 0;
constexpr int kEdgePadding = 1;

bool loadPadding(const LayerParams& p, WeightLayout& weights)
{
    // Every pad, the channel ones included, must lie in 0 to kMaxPad.
    for (const int id : {kTop, kBottom, kLeft, kRight, kFront, kBehind}) {
        if (!inRange(p.integer(id, 0), 0, kMaxPad)) {
            return false;
        }
    }
    const int type = p.integer(kType, 0);
    const int perChannel = p.integer(kPerChannel, 0);
    const bool padsChannels = p.integer(kFront, 0) != 0 || p.integer(kBehind, 0) != 0;
    if (!inRange(type, kConstantPadding, kEdgePadding) || (padsChannels && type != kConstantPadding) ||
        !isFinite(p.real(kValue, 0.0f)) || !inRange(perChannel, 0, kMaxChannels)) {
        return false;
    }
    // A nonzero per-channel count reads that many fill values.
    return perChannel == 0 || weights.raw(perChannel);
}

bool inferPadding(const LayerParams& p, const std::vector<BlobShape>& in, std::vector<BlobShape>& out)
{
    BlobShape y = in.front();
    y.w += p.integer(kLeft, 0) + p.integer(kRight, 0);
    y.h += p.integer(kTop, 0) + p.integer(kBottom, 0);
    y.c += p.integer(kFront, 0) + p.integer(kBehind, 0);
    out.front() = y;
    const int perChannel = p.integer(kPerChannel, 0);
    // Per-channel values must cover the padded channel count; for example, 3 channels with front 1
    // and behind 1 need 5. out is written before the check.
    return isImage(in) && (perChannel == 0 || perChannel == y.c);
}

}  // namespace

// std::map::emplace leaves an existing entry in place, so a type already in rules keeps its
// earlier rule.
void addWeightedLayerRules(std::map<std::string, LayerRule>& rules)
{
    rules.emplace("Convolution", LayerRule{1, 1, 1, 1, kConvolutionParams, loadConvolution, inferConvolution});
    rules.emplace("ConvolutionDepthWise",
                  LayerRule{1, 1, 1, 1, withGroup(kConvolutionParams), loadDepthwise, inferConvolution});
    rules.emplace("DeconvolutionDepthWise", LayerRule{1, 1, 1, 1, withoutInt8(withGroup(kConvolutionParams)),
                                                      loadDeconvolution, inferDeconvolution});
    // Ids follow the comment above loadInnerProduct; only id 10 holds an array.
    rules.emplace("InnerProduct", LayerRule{1, 1, 1, 1, {{0, false}, {1, false}, {2, false}, {9, false}, {10, true}},
                                            loadInnerProduct, inferInnerProduct});
    rules.emplace("BatchNorm", LayerRule{1, 1, 1, 1, {{0, false}, {1, false}}, loadBatchNorm, inferBatchNorm});
    rules.emplace("PReLU", LayerRule{1, 1, 1, 1, {{0, false}}, loadPReLU, inferPReLU});
    rules.emplace("MemoryData",
                  LayerRule{0, 0, 1, 1, {{0, false}, {1, false}, {2, false}}, loadMemoryData, inferMemoryData});
    rules.emplace("Padding", LayerRule{1, 1, 1, 1,
                                       {{kTop, false}, {kBottom, false}, {kLeft, false}, {kRight, false},
                                        {kType, false}, {kValue, false}, {kPerChannel, false}, {kFront, false},
                                        {kBehind, false}},
                                       loadPadding, inferPadding});
}

}  // namespace Kestrova
