#pragma once
// Where the gallery's records of one key (a UUID or an identity) sit: key hash -> record
// positions, so that a removal finds its records without a pass over the gallery.
//
// Only the keys' hashes are kept (the gallery holds the texts): a lookup gives every
// record of the key and, rarely, one of another key with the same hash, which the caller
// tells apart by comparing the texts. The entries are spread over many small open-
// addressing tables by the hash: growing one rehashes only its share, so no insertion ever
// pauses for a pass over the whole index, and an entry takes 8 bytes, no allocation.
// Positions are below 2^32 - 1.
//
// Thread-safety: none of its own; the gallery lock guards it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Kestrova {

class RecordIndex {
public:
    void insert(std::string_view key, std::size_t position);
    void erase(std::string_view key, std::size_t position);
    // The record of `key` at `from` now sits at `to`.
    void move(std::string_view key, std::size_t from, std::size_t to);
    // The positions of every record of `key`, and rarely of a record of another key; in no
    // particular order.
    std::vector<std::size_t> candidates(std::string_view key) const;
    // Room for `records` entries, so that a load's insertions never grow a table.
    void reserve(std::size_t records);
    void clear() noexcept;

private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t entry = 0;  // position + 1; 0 marks an empty slot
    };
    struct Table {
        std::vector<Slot> slots;  // a power of two, at most half full
        std::size_t used = 0;
    };

    static constexpr std::size_t kTables = 1024;
    static constexpr std::size_t kTableBits = 10;
    static constexpr std::size_t kSmallestTable = 8;

    // The table of `key`, chosen by the top bits of its hash; `hash` gets the low bits,
    // which choose the slot, so the two are independent.
    static std::size_t tableOf(std::string_view key, uint32_t& hash) noexcept;
    static void grow(Table& table, std::size_t slots);
    static void put(Table& table, Slot slot) noexcept;
    // The slot holding this hash and entry, or the table's size when none does.
    static std::size_t find(const Table& table, uint32_t hash, uint32_t entry) noexcept;

    std::array<Table, kTables> m_tables;
};

}  // namespace Kestrova
