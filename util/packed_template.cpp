#include "util/packed_template.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Kestrova::PackedTemplate {

int16_t quantise(float value)
{
    // std::max/std::min in this order also send NaN to a bound instead of an undefined cast.
    const float rounded = std::round(value * kQuantisationScale);
    return static_cast<int16_t>(std::max(kQuantisedMin, std::min(rounded, kQuantisedMax)));
}

std::vector<float> pack(const std::vector<float>& values)
{
    if (values.empty()) {
        return {};
    }
    std::vector<int16_t> quantised((values.size() + 1) / kValuesPerSlot * kValuesPerSlot, 0);
    std::transform(values.begin(), values.end(), quantised.begin(), quantise);
    std::vector<float> packed(quantised.size() / kValuesPerSlot);
    std::memcpy(packed.data(), quantised.data(), quantised.size() * sizeof(int16_t));
    return packed;
}

}  // namespace Kestrova::PackedTemplate
