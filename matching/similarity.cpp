// One-to-one template similarity: static, so it needs no gallery.
#include "matching/matcher.h"

#include <cstdint>
#include <cstring>

#include "util/packed_template.h"

namespace Kestrova {

ErrorCode Matcher::getSimilarity(const std::vector<float>& a, const std::vector<float>& b, float& similarity,
                                 bool compressed)
{
    if (a.size() != b.size()) {
        return ErrorCode::FAILED;
    }
    return compressed ? getSimilarityQuantized(a, b, similarity) : getSimilarity(a, b, similarity);
}

ErrorCode Matcher::getSimilarity(const std::vector<float>& a, const std::vector<float>& b, float& similarity)
{
    // One float accumulator in index order, built without fused multiply-add
    // (cmake/SearchKernels.cmake), so results repeat bit for bit and the search kernels
    // match them on every processor.
    float sum = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sum += a[i] * b[i];
    }
    similarity = sum;
    return ErrorCode::NO_ERROR;
}

ErrorCode Matcher::getSimilarityQuantized(const std::vector<float>& a, const std::vector<float>& b,
                                          float& similarity)
{
    // 64-bit accumulation: identical to 32 bits for unit vectors, and no overflow for
    // vectors set by hand.
    int64_t sum = 0;
    for (std::size_t slot = 0; slot < a.size(); ++slot) {
        int16_t va[PackedTemplate::kValuesPerSlot];
        int16_t vb[PackedTemplate::kValuesPerSlot];
        std::memcpy(va, &a[slot], sizeof va);
        std::memcpy(vb, &b[slot], sizeof vb);
        sum += static_cast<int64_t>(va[0]) * vb[0] + static_cast<int64_t>(va[1]) * vb[1];
    }
    similarity = static_cast<float>(sum) * PackedTemplate::kProductScale;
    return ErrorCode::NO_ERROR;
}

}  // namespace Kestrova
