/*
 * Shared pieces of the description check: the rule lookup, range and finiteness tests, axis
 * arithmetic, the reading of sliding-window parameters and the fused-activation test that the
 * weighted and shaping rule tables call.
 */
#include "vision/network_check/layer_rules.h"

#include <cmath>

namespace Kestrova {

const LayerRule* findLayerRule(const std::string& type)
{
    // The table is built once, on the first call, which C++ guarantees even with concurrent
    // callers, and it never changes afterwards, so returned pointers stay valid.
    static const std::map<std::string, LayerRule> rules = [] {
        std::map<std::string, LayerRule> all;
        addWeightedLayerRules(all);
        addShapingLayerRules(all);
        return all;
    }();
    const auto it = rules.find(type);
    return it == rules.end() ? nullptr : &it->second;
}

bool inRange(int value, int low, int high)
{
    return value >= low && value <= high;
}

bool isFinite(float value)
{
    // NaN and both infinities fail.
    return std::isfinite(value);
}

bool allFinite(const std::vector<float>& values)
{
    for (const float value : values) {
        if (!std::isfinite(value)) {
            return false;
        }
    }
    return true;
}

int positiveAxis(int axis, int dims)
{
    // With dims 3, axis -1 gives 2, while 3 and -4 give -1.
    const int positive = axis < 0 ? axis + dims : axis;
    return positive >= 0 && positive < dims ? positive : -1;
}

int& sideAt(BlobShape& shape, int axis)
{
    // Axis 0 is the outermost side: c for three dims, h for two, w for one.
    const int fromInside = shape.dims - 1 - axis;
    // For dims 2, axis 0 gives fromInside 1, which is h, and axis 1 gives w.
    return fromInside == 0 ? shape.w : fromInside == 1 ? shape.h : shape.c;
}

// Members are initialised in declaration order, so kernelW is set before kernelH reads it as a
// default, and padLeft before the other pads read it; reordering the fields would read them
// uninitialised.
Window::Window(const LayerParams& p, const WindowIds& ids)
    : kernelW(p.integer(ids.kernelW, 0)),
      kernelH(p.integer(ids.kernelH, kernelW)),
      strideW(p.integer(ids.strideW, 1)),
      strideH(p.integer(ids.strideH, strideW)),
      padLeft(p.integer(ids.padLeft, 0)),
      padRight(p.integer(ids.padRight, padLeft)),
      padTop(p.integer(ids.padTop, padLeft)),
      padBottom(p.integer(ids.padBottom, padTop))
{
}

bool Window::isValid() const
{
    // A stride of at least 1 keeps the window arithmetic from dividing by zero.
    return inRange(kernelW, 1, kMaxKernel) && inRange(kernelH, 1, kMaxKernel) && inRange(strideW, 1, kMaxStride) &&
           inRange(strideH, 1, kMaxStride) && inRange(padLeft, 0, kMaxPad) && inRange(padRight, 0, kMaxPad) &&
           inRange(padTop, 0, kMaxPad) && inRange(padBottom, 0, kMaxPad);
}

bool isValidActivation(const LayerParams& params, int typeId, int paramsId)
{
    // Parameters read by each activation type, indexed by type.
    constexpr int kActivationParamCount[] = {0, 0, 1, 2, 0, 0, 2};
    constexpr int kLastActivation = 6;
    // The type indexes kActivationParamCount, so it is range-checked before it is used.
    const int type = params.integer(typeId, 0);
    if (!inRange(type, 0, kLastActivation)) {
        return false;
    }
    const std::vector<float> values = params.reals(paramsId);
    // The count must match exactly: clip (3) with one value fails, and types 0, 1, 4 and 5 must
    // carry no values.
    return static_cast<int>(values.size()) == kActivationParamCount[type] && allFinite(values);
}

}  // namespace Kestrova
