#pragma once
// Memory for the gallery's blocks that never moves while the gallery grows: address space
// for the largest gallery the machine can hold is reserved once, and pages are committed
// as records arrive. An enrolment therefore never copies the gallery (with a copy-on-grow
// array a million records meant a copy of hundreds of megabytes under the exclusive lock),
// a load leaves room for the enrolments after it, and the blocks stay one contiguous array
// for the search. Committed in 2 MB steps on 2 MB aligned memory marked for transparent
// huge pages, which saves a search streaming through it most of its TLB misses.
//
// Only a gallery outgrowing the reservation (larger than the machine's memory, so only
// with swap) is moved once to a reservation twice its size.
//
// Thread-safety: none of its own; the gallery lock guards it.
#include <cstddef>

namespace Kestrova {

class BlockMemory {
public:
    BlockMemory() = default;
    ~BlockMemory();
    BlockMemory(BlockMemory&& other) noexcept;
    BlockMemory& operator=(BlockMemory&& other) noexcept;

    float* data() const noexcept { return m_data; }
    // Makes the first `bytes` bytes usable, keeping what they hold; bytes never written
    // since the last release read as zero. Throws std::bad_alloc when the system refuses.
    void grow(std::size_t bytes);
    // Gives back the pages well beyond the first `bytes` bytes; they read as zero when
    // grown into again.
    void shrink(std::size_t bytes) noexcept;
    // Gives back everything.
    void release() noexcept;

private:
    void reserve(std::size_t bytes);
    void swap(BlockMemory& other) noexcept;

    char* m_mapping = nullptr;  // the whole reservation, alignment slack included
    std::size_t m_mappingBytes = 0;
    float* m_data = nullptr;       // its first 2 MB boundary
    std::size_t m_reserved = 0;    // usable bytes from m_data
    std::size_t m_committed = 0;   // readable and writable bytes from m_data
};

}  // namespace Kestrova
