// The streaming-read limit of the collection benchmark, loaded with ctypes: one pass over a
// buffer, split in contiguous parts over an OpenMP team of the given size.
#include <cstddef>
#include <cstdint>

#include <omp.h>

namespace {

uint64_t readPart(const uint64_t* words, std::size_t count)
{
    uint64_t seen = 0;  // returned, so the reads cannot be optimised away
    for (std::size_t i = 0; i < count; ++i) {
        seen |= words[i];
    }
    return seen;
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
