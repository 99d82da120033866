// The streaming-read limit of the collection benchmark, loaded with ctypes: one pass over a
// buffer, split in contiguous parts over an OpenMP team of the given size, with the widest
// loads the processor has and four independent accumulators.
#include <cstddef>
#include <cstdint>

#include <immintrin.h>
#include <omp.h>

namespace {

constexpr std::size_t kUnroll = 4;

uint64_t readBaseline(const uint64_t* words, std::size_t count)
{
    uint64_t seen = 0;  // returned, so the reads cannot be optimised away
    for (std::size_t i = 0; i < count; ++i) {
        seen |= words[i];
    }
    return seen;
}

__attribute__((target("avx512f"))) uint64_t readAvx512(const uint64_t* words, std::size_t count)
{
    constexpr std::size_t kWords = 8;
    __m512i seen[kUnroll] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(),
                             _mm512_setzero_si512()};
    std::size_t i = 0;
    for (; i + kUnroll * kWords <= count; i += kUnroll * kWords) {
        for (std::size_t u = 0; u < kUnroll; ++u) {
            seen[u] = _mm512_or_si512(seen[u], _mm512_loadu_si512(words + i + u * kWords));
        }
    }
    uint64_t lanes[kUnroll * kWords];
    for (std::size_t u = 0; u < kUnroll; ++u) {
        _mm512_storeu_si512(lanes + u * kWords, seen[u]);
    }
    return readBaseline(lanes, kUnroll * kWords) | readBaseline(words + i, count - i);
}

uint64_t readPart(const uint64_t* words, std::size_t count)
{
    static const bool wide = __builtin_cpu_supports("avx512f");
    return wide ? readAvx512(words, count) : readBaseline(words, count);
}

}  // namespace

extern "C" uint64_t kvsdk_stream_read(const uint64_t* words, std::size_t count, int threads)
{
    if (threads <= 1) {
        return readPart(words, count);
    }
    uint64_t seen = 0;
#pragma omp parallel num_threads(threads) reduction(| : seen)
    {
        const auto member = static_cast<std::size_t>(omp_get_thread_num());
        const auto members = static_cast<std::size_t>(omp_get_num_threads());
        const std::size_t begin = count * member / members;
        seen |= readPart(words + begin, count * (member + 1) / members - begin);
    }
    return seen;
}
