#include "vision/network_check/weight_layout.h"

#include <cstring>

namespace Kestrova {
namespace {

// Block tags as ncnn's ModelBin reads them (little-endian words).
constexpr uint32_t kFloat16Tag = 0x01306B47;
constexpr uint32_t kInt8Tag = 0x000D4B38;
constexpr uint32_t kFloat32Tag = 0x0002C056;
constexpr uint64_t kTagBytes = 4;
constexpr uint64_t kQuantisationTableBytes = 256 * sizeof(float);
constexpr int64_t kMaxValues = int64_t{1} << 30;  // ncnn sizes blocks in int

uint64_t alignedTo4(uint64_t bytes)
{
    return (bytes + 3) & ~uint64_t{3};
}

}  // namespace

bool WeightLayout::skip(uint64_t bytes)
{
    if (bytes > m_size - m_position) {
        return false;
    }
    m_position += bytes;
    return true;
}

bool WeightLayout::tagged(int64_t count, WeightForm& form)
{
    if (count <= 0 || count > kMaxValues || m_size - m_position < kTagBytes) {
        return false;
    }
    uint32_t tag = 0;
    std::memcpy(&tag, m_data + m_position, sizeof tag);
    m_position += kTagBytes;
    const auto values = static_cast<uint64_t>(count);
    form = WeightForm::Float;
    if (tag == kFloat16Tag) {
        return skip(alignedTo4(values * 2));
    }
    if (tag == kInt8Tag) {
        form = WeightForm::Int8;
        return skip(alignedTo4(values));
    }
    if (tag == kFloat32Tag || tag == 0) {
        return skip(values * sizeof(float));
    }
    // Any other non-zero tag: a float table indexed by one byte per value.
    return skip(kQuantisationTableBytes) && skip(alignedTo4(values));
}

bool WeightLayout::raw(int64_t count)
{
    return count > 0 && count <= kMaxValues && skip(static_cast<uint64_t>(count) * sizeof(float));
}

}  // namespace Kestrova
