// The AVX-512 kernels, sixteen lanes (one block row) per vector; built with -mavx512f
// -mavx512bw and used only where the processor has both.
#include <immintrin.h>

#include "matching/search_kernels_impl.h"

namespace Kestrova {
namespace {

struct Avx512 {
    static constexpr std::size_t kWidth = 16;
    static constexpr std::size_t kGroup = 4;  // four independent sums per slot
    static constexpr std::size_t kBatch = 8;
    using F = __m512;
    using I = __m512i;
    using M = __mmask16;
    static F zero() { return _mm512_setzero_ps(); }
    static F load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, F v) { _mm512_storeu_ps(p, v); }
    static F set1(float x) { return _mm512_set1_ps(x); }
    static F add(F a, F b) { return _mm512_add_ps(a, b); }
    static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
    static I zeroI() { return _mm512_setzero_si512(); }
    static I loadI(const uint32_t* p) { return _mm512_loadu_si512(p); }
    static I set1I(uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
    static I madd16(I a, I b, I c) { return _mm512_add_epi32(a, _mm512_madd_epi16(b, c)); }
    // The zero-masked form: the plain one trips a false uninitialised-value warning in GCC 12.
    static F toFloat(I v) { return _mm512_maskz_cvtepi32_ps(0xFFFF, v); }
    static M allLanes() { return 0xFFFF; }
    static M keepNotLess(M m, F a, F b) { return _mm512_kandn(_mm512_cmp_ps_mask(a, b, _CMP_LT_OQ), m); }
    static bool any(M m) { return m != 0; }
    static F select(M m, F a, F b) { return _mm512_mask_blend_ps(m, b, a); }
};

}  // namespace

const SearchKernels& avx512SearchKernels()
{
    static const SearchKernels kernels = SearchKernelBody::kernelsFor<Avx512>("avx512");
    return kernels;
}

}  // namespace Kestrova
