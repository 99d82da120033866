#pragma once
// The records of the loaded collection as the search reads them: every template once, in
// one contiguous array of blocks of kBlockRecords records laid out slot-major (one SIMD
// lane per record, see search_kernels.h), with the identities and UUIDs beside them in one
// text array. Enrolment appends; removal closes the gap at once, keeping the order of the
// remaining records, so the blocks are always full but for the last.
//
// A record whose template does not have the gallery's slot count (a damaged database) is
// kept, listed and counted but never searched: its lane holds zeros.
//
// Thread-safety: none of its own; the gallery lock guards it (const members concurrent).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/dbManager.h"
#include "matching/search_kernels.h"

namespace Kestrova {

void* allocateBlocks(std::size_t bytes);
void releaseBlocks(void* p, std::size_t bytes) noexcept;

// Memory for the blocks: 64-byte aligned, so each block row is one cache line; large
// galleries on 2 MB aligned memory marked for transparent huge pages, which saves a
// search streaming through them most of its TLB misses.
template <class T>
struct BlockAllocator {
    using value_type = T;
    BlockAllocator() = default;
    template <class U>
    explicit BlockAllocator(const BlockAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n) { return static_cast<T*>(allocateBlocks(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { releaseBlocks(p, n * sizeof(T)); }
    bool operator==(const BlockAllocator&) const noexcept { return true; }
    bool operator!=(const BlockAllocator&) const noexcept { return false; }
};

class GalleryBlocks {
public:
    std::size_t size() const noexcept { return m_count; }
    // Slots per template; 0 until the first template arrives.
    std::size_t slots() const noexcept { return m_slots; }
    std::size_t blockCount() const noexcept { return (m_count + kBlockRecords - 1) / kBlockRecords; }
    const float* blocks() const noexcept { return m_values.data(); }
    std::string_view identity(std::size_t record) const noexcept;
    std::string_view UUID(std::size_t record) const noexcept;
    bool searchable(std::size_t record) const noexcept { return m_searchable[record]; }
    std::vector<float> featureVector(std::size_t record) const;

    void clear() noexcept;
    // Replaces the records with `records` (emptied on the way, so both never take memory
    // at once) for templates of `slots` slots; 0 takes the first record's count.
    void assign(std::vector<DbManager::Record>& records, std::size_t slots);
    void append(const std::vector<float>& featureVector, std::string_view identity, std::string_view UUID);
    // Removes the records the predicate selects; returns how many.
    std::size_t removeIf(const std::function<bool(std::string_view identity, std::string_view UUID)>& selected);

private:
    std::size_t blockFloats() const noexcept { return m_slots * kBlockRecords; }
    void appendUnreserved(const std::vector<float>& featureVector, std::string_view identity, std::string_view UUID);

    std::size_t m_slots = 0;
    std::size_t m_count = 0;
    std::vector<float, BlockAllocator<float>> m_values;  // blockCount() whole blocks
    std::string m_texts;                 // identity then UUID of each record, back to back
    std::vector<uint64_t> m_textEnds;    // per record: end of its identity, end of its UUID
    std::vector<bool> m_searchable;
};

}  // namespace Kestrova
