/*
 * Maps string keys to record positions through kTables open-addressing tables with linear probing.
 * A slot holds only a 32-bit hash and position + 1, with 0 marking an empty slot. candidates
 * therefore returns every position whose hash matches, and the caller must compare keys. insert
 * keeps each table at most half full, erase shifts later entries back instead of leaving markers,
 * and move renumbers an entry when its record changes position.
 */
#include "matching/record_index.h"

#include <algorithm>
#include <functional>
#include <limits>

namespace Kestrova {
namespace {

std::size_t homeOf(uint32_t hash, std::size_t slots) noexcept
{
    // Needs slots to be a power of two: hash 37 in 16 slots has home 5.
    return hash & (slots - 1);
}

uint32_t entryOf(std::size_t position) noexcept
{
    // Position 0 is stored as 1, so no real entry collides with the empty marker 0.
    return static_cast<uint32_t>(position + 1);
}

}  // namespace

std::size_t RecordIndex::tableOf(std::string_view key, uint32_t& hash) noexcept
{
    const std::size_t full = std::hash<std::string_view>()(key);
    hash = static_cast<uint32_t>(full);
    // The top kTableBits bits of the full hash pick the table, and its low 32 bits give the home
    // slot.
    return full >> (std::numeric_limits<std::size_t>::digits - kTableBits);  // 32 bits on ARMv7
}

void RecordIndex::grow(Table& table, std::size_t slots)
{
    // A fresh empty vector is swapped in and every occupied old slot is put again; used stays the
    // same.
    std::vector<Slot> old(slots);
    old.swap(table.slots);
    for (const Slot& slot : old) {
        if (slot.entry != 0) {
            put(table, slot);
        }
    }
}

void RecordIndex::put(Table& table, Slot slot) noexcept
{
    const std::size_t mask = table.slots.size() - 1;
    std::size_t i = homeOf(slot.hash, table.slots.size());
    // Ends because insert keeps at least half the slots empty.
    while (table.slots[i].entry != 0) {
        i = (i + 1) & mask;
    }
    table.slots[i] = slot;
}

std::size_t RecordIndex::find(const Table& table, uint32_t hash, uint32_t entry) noexcept
{
    const std::size_t size = table.slots.size();
    if (size == 0) {
        return 0;
    }
    for (std::size_t i = homeOf(hash, size); table.slots[i].entry != 0; i = (i + 1) & (size - 1)) {
        if (table.slots[i].hash == hash && table.slots[i].entry == entry) {
            return i;
        }
    }
    // Not found is signalled by size; the empty table's 0 equals its size too.
    return size;
}

void RecordIndex::insert(std::string_view key, std::size_t position)
{
    uint32_t hash = 0;
    Table& table = m_tables[tableOf(key, hash)];
    // With 16 slots, used 7 gives 16, not above 16, so no growth; used 8 gives 18 and grows to 32.
    if (2 * (table.used + 1) > table.slots.size()) {
        grow(table, std::max(kSmallestTable, 2 * table.slots.size()));
    }
    put(table, Slot{hash, entryOf(position)});
    ++table.used;
}

void RecordIndex::erase(std::string_view key, std::size_t position)
{
    uint32_t hash = 0;
    Table& table = m_tables[tableOf(key, hash)];
    std::size_t hole = find(table, hash, entryOf(position));
    if (hole == table.slots.size()) {
        return;
    }
    // Linear probing without markers: every later entry of the run whose home does not lie
    // between the hole and itself moves back into the hole.
    const std::size_t mask = table.slots.size() - 1;
    for (std::size_t j = (hole + 1) & mask; table.slots[j].entry != 0; j = (j + 1) & mask) {
        const std::size_t home = homeOf(table.slots[j].hash, table.slots.size());
        // With hole 3 and j 5, home 4 keeps the entry reachable and home 2 moves it. On a wrapped
        // run with hole 14 and j 1, home 0 keeps it.
        const bool staysReachable = hole <= j ? hole < home && home <= j : hole < home || home <= j;
        if (!staysReachable) {
            table.slots[hole] = table.slots[j];
            hole = j;
        }
    }
    // The last hole of the shifted run becomes empty.
    table.slots[hole] = Slot{};
    --table.used;
}

void RecordIndex::move(std::string_view key, std::size_t from, std::size_t to)
{
    uint32_t hash = 0;
    Table& table = m_tables[tableOf(key, hash)];
    const std::size_t slot = find(table, hash, entryOf(from));
    if (slot != table.slots.size()) {
        // The key is unchanged, so the hash and slot stay; only the stored position changes.
        table.slots[slot].entry = entryOf(to);
    }
}

std::vector<std::size_t> RecordIndex::candidates(std::string_view key) const
{
    uint32_t hash = 0;
    const Table& table = m_tables[tableOf(key, hash)];
    std::vector<std::size_t> found;
    const std::size_t size = table.slots.size();
    if (size == 0) {
        return found;
    }
    for (std::size_t i = homeOf(hash, size); table.slots[i].entry != 0; i = (i + 1) & (size - 1)) {
        if (table.slots[i].hash == hash) {
            // Hash collisions can add positions of other keys here.
            found.push_back(table.slots[i].entry - 1);
        }
    }
    return found;
}

void RecordIndex::reserve(std::size_t records)
{
    // A table's share of a large count lies well within a quarter of the mean.
    const std::size_t share = records / kTables + records / kTables / 4;
    for (Table& table : m_tables) {
        std::size_t slots = kSmallestTable;
        while (slots < 2 * share) {
            slots *= 2;
        }
        // Tables are never shrunk here.
        if (slots > table.slots.size()) {
            grow(table, slots);
        }
    }
}

void RecordIndex::clear() noexcept
{
    for (Table& table : m_tables) {
        // Swapping with an empty vector releases the capacity as well.
        std::vector<Slot>().swap(table.slots);  // gives the memory back, not only the entries
        table.used = 0;
    }
}

}  // namespace Kestrova
