#pragma once
// The packed 16-bit form of a compressed template, shared by the recognizer that writes it,
// the one-to-one compare and the search kernels that read it, and the Python conversions.
// Each unit-length value v becomes q = round(v * 2^15) (halves away from zero), limited to
// -32768..32767; two values share one 32-bit float slot in memory order, the even-indexed
// value in the first two bytes (both target CPUs are little-endian). The dot product of two
// packed templates, scaled by 2^-30, is their similarity.
//
// Thread-safety: pure functions.
#include <cstdint>
#include <vector>

namespace Kestrova::PackedTemplate {

constexpr int kValuesPerSlot = 2;
constexpr float kQuantisationScale = 32768.0f;  // 2^15
constexpr float kQuantisedMin = -32768.0f;
constexpr float kQuantisedMax = 32767.0f;
// Undoes the quantisation factor of both templates of a product.
constexpr float kProductScale = 1.0f / 1073741824.0f;  // 2^-30
static_assert(kProductScale * kQuantisationScale * kQuantisationScale == 1.0f);

// A slot read as a 32-bit word: the half holding its first (even-indexed) value, and the
// half holding its second.
constexpr uint32_t kFirstValueMask = 0x0000FFFFu;
constexpr uint32_t kSecondValueMask = 0xFFFF0000u;

// One unit-length value quantised; NaN goes to a bound.
int16_t quantise(float value);

// Quantises the values and packs them two per slot. An odd count ends in a half-filled slot
// whose second value is 0.
std::vector<float> pack(const std::vector<float>& values);

}  // namespace Kestrova::PackedTemplate
