#pragma once
// Where the gallery's records of one key (a UUID or an identity) sit: key -> positions,
// so that a removal finds its records without a pass over the gallery. The keys are views
// of text the gallery keeps at a fixed address for the life of the record.
//
// The entries are spread over many small hash tables by the key's hash: growing one
// rehashes only its share, so no insertion ever pauses for a pass over the whole index.
//
// Thread-safety: none of its own; the gallery lock guards it.
#include <array>
#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Kestrova {

class RecordIndex {
public:
    void insert(std::string_view key, std::size_t position);
    void erase(std::string_view key, std::size_t position);
    // The record of `key` at `from` now sits at `to`.
    void move(std::string_view key, std::size_t from, std::size_t to);
    // The positions of every record of `key`, in no particular order.
    std::vector<std::size_t> positions(std::string_view key) const;
    // Room for `records` entries, so that a load's insertions never rehash.
    void reserve(std::size_t records);
    void clear() noexcept;

private:
    static constexpr std::size_t kTables = 1024;
    static constexpr std::size_t kMinimumShare = 16;  // smaller indexes grow as they go
    using Table = std::unordered_multimap<std::string_view, std::size_t>;

    static std::size_t hashOf(std::string_view key) noexcept { return std::hash<std::string_view>()(key); }
    Table& tableOf(std::string_view key) noexcept { return m_tables[hashOf(key) % kTables]; }
    const Table& tableOf(std::string_view key) const noexcept { return m_tables[hashOf(key) % kTables]; }

    std::array<Table, kTables> m_tables;
};

}  // namespace Kestrova
