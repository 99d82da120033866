#pragma once
// The records of the loaded collection as the search reads them: every template once, in
// one contiguous array of blocks of kBlockRecords records laid out slot-major (one SIMD
// lane per record, see search_kernels.h), with each record's identity, UUID and place in
// the gallery's order beside it.
//
// No operation passes over the whole gallery. The blocks sit in memory that never moves
// (BlockMemory), so an append never copies them; the texts are one allocation per record
// and the per-record entries a deque, neither of which moves as it grows. Removal finds
// its records through two indexes (by UUID and by identity) and fills each hole with the
// last record, so the blocks stay full but for the last. A record's position therefore
// is not its place in the gallery's order (the records as loaded, then as enrolled): each
// carries that place, and whatever the order decides (which record wins a tie, the order
// of listings) follows it, exactly as if removal had closed the gaps.
//
// A record whose template does not have the gallery's slot count (a damaged database) is
// kept, listed and counted but never searched: its lane holds zeros.
//
// Thread-safety: none of its own; the gallery lock guards it (const members concurrent).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "db/dbManager.h"
#include "matching/block_memory.h"
#include "matching/record_index.h"
#include "matching/search_kernels.h"

namespace Kestrova {

class GalleryBlocks {
public:
    std::size_t size() const noexcept { return m_entries.size(); }
    // Slots per template; 0 until the first template arrives.
    std::size_t slots() const noexcept { return m_slots; }
    std::size_t blockCount() const noexcept { return (size() + kBlockRecords - 1) / kBlockRecords; }
    const float* blocks() const noexcept { return m_memory.data(); }
    std::string_view identity(std::size_t record) const noexcept;
    std::string_view UUID(std::size_t record) const noexcept;
    bool searchable(std::size_t record) const noexcept { return m_entries[record].searchable; }
    // Whether `record` comes before `other` in the gallery's order.
    bool earlier(std::size_t record, std::size_t other) const noexcept
    {
        return m_entries[record].order < m_entries[other].order;
    }
    std::vector<float> featureVector(std::size_t record) const;
    // Every record's position, in the gallery's order.
    std::vector<std::size_t> inOrder() const;
    // The positions of the records of `identity`, in the gallery's order.
    std::vector<std::size_t> withIdentity(std::string_view identity) const;

    void clear() noexcept;
    // Replaces the records with `records` (emptied on the way, so both never take memory
    // at once) for templates of `slots` slots; 0 takes the first record's count.
    void assign(std::vector<DbManager::Record>& records, std::size_t slots);
    void append(const std::vector<float>& featureVector, std::string_view identity, std::string_view UUID);
    // Remove every record of the UUID or identity; return how many.
    std::size_t removeUUID(std::string_view UUID);
    std::size_t removeIdentity(std::string_view identity);

private:
    struct Entry {
        std::unique_ptr<char[]> text;  // identity, then UUID; never moves while the record lives
        uint32_t identityBytes = 0;
        uint32_t uuidBytes = 0;
        uint64_t order = 0;  // place in the gallery's order
        bool searchable = false;
    };

    std::size_t blockFloats() const noexcept { return m_slots * kBlockRecords; }
    // The first value of `record`'s lane; the next slot's value is kBlockRecords further on.
    float* lane(std::size_t record) const noexcept;
    void appendEntry(std::string_view identity, std::string_view UUID, bool searchable);
    void writeLane(std::size_t record, const std::vector<float>& featureVector);
    using TextOf = std::string_view (GalleryBlocks::*)(std::size_t) const noexcept;
    // The records of `index` whose text (identity or UUID) is `key`, in no particular order.
    std::vector<std::size_t> matching(const RecordIndex& index, TextOf text, std::string_view key) const;
    std::vector<std::size_t> ofUUID(std::string_view UUID) const;
    std::size_t removeAll(std::vector<std::size_t> positions);
    void removeAt(std::size_t record);

    std::size_t m_slots = 0;
    uint64_t m_nextOrder = 0;
    bool m_reordered = false;  // some record no longer sits at its place in the order
    BlockMemory m_memory;      // blockCount() whole blocks in use
    std::deque<Entry> m_entries;
    RecordIndex m_byUUID;
    RecordIndex m_byIdentity;
};

}  // namespace Kestrova
