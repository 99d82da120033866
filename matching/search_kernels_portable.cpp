// The portable kernels: the compiler's generic vectors of four 32-bit lanes, which it maps onto
// the target's SIMD registers (NEON on aarch64, SSE2 on x86_64) or onto scalar code. The set
// of every processor without a set of its own, built everywhere so that its lanes are checked
// against the scalar similarity on every machine.
#include "matching/search_kernels_impl.h"

namespace Kestrova {
namespace {

struct Portable {
    static constexpr std::size_t kWidth = 4;  // 16 bytes, the vectors below
    using F = float __attribute__((vector_size(16)));
    using I = uint32_t __attribute__((vector_size(16)));  // unsigned: sums wrap as in the SIMD sets
    using S = int32_t __attribute__((vector_size(16)));
    using M = S;  // all bits set in a kept lane
    static constexpr std::size_t kGroup = 1;  // four vectors per block row already overlap
    static constexpr std::size_t kBatch = 2;  // eight sums and a row fit sixteen registers

    // Byte copies: the rows and probes hold no more than float alignment.
    template <class V, class T>
    static V loadAny(const T* p)
    {
        V v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    }

    static F zero() { return F{}; }
    static F load(const float* p) { return loadAny<F>(p); }
    static void store(float* p, F v) { __builtin_memcpy(p, &v, sizeof v); }
    static F set1(float x) { return F{x, x, x, x}; }
    static F add(F a, F b) { return a + b; }
    static F mul(F a, F b) { return a * b; }
    static I zeroI() { return I{}; }
    static I loadI(const uint32_t* p) { return loadAny<I>(p); }
    static I set1I(uint32_t x) { return I{x, x, x, x}; }
    // The two 16-bit values of each slot, sign-extended; each product fits 32 bits.
    static S firsts(I v) { return __builtin_convertvector(v << 16, S) >> 16; }
    static S seconds(I v) { return __builtin_convertvector(v, S) >> 16; }
    static I madd16(I a, I b, I c)
    {
        return a + __builtin_convertvector(firsts(b) * firsts(c), I) +
               __builtin_convertvector(seconds(b) * seconds(c), I);
    }
    static F toFloat(I v) { return __builtin_convertvector(__builtin_convertvector(v, S), F); }
    static M allLanes() { return M{-1, -1, -1, -1}; }
    static M keepNotLess(M m, F a, F b) { return m & ~(a < b); }
    static bool any(M m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }
    static F select(M m, F a, F b) { return m != 0 ? a : b; }
};

}  // namespace

const SearchKernels& portableSearchKernels()
{
    static const SearchKernels kernels = SearchKernelBody::kernelsFor<Portable>("portable");
    return kernels;
}

}  // namespace Kestrova
