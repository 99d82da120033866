#include "matching/record_index.h"

namespace Kestrova {

void RecordIndex::insert(std::string_view key, std::size_t position)
{
    tableOf(key).emplace(key, position);
}

void RecordIndex::erase(std::string_view key, std::size_t position)
{
    Table& table = tableOf(key);
    const auto range = table.equal_range(key);
    for (auto entry = range.first; entry != range.second; ++entry) {
        if (entry->second == position) {
            table.erase(entry);
            return;
        }
    }
}

void RecordIndex::move(std::string_view key, std::size_t from, std::size_t to)
{
    const auto range = tableOf(key).equal_range(key);
    for (auto entry = range.first; entry != range.second; ++entry) {
        if (entry->second == from) {
            entry->second = to;
            return;
        }
    }
}

std::vector<std::size_t> RecordIndex::positions(std::string_view key) const
{
    std::vector<std::size_t> found;
    const auto range = tableOf(key).equal_range(key);
    for (auto entry = range.first; entry != range.second; ++entry) {
        found.push_back(entry->second);
    }
    return found;
}

void RecordIndex::reserve(std::size_t records)
{
    // A table's share of a large count lies well within a quarter of the mean.
    const std::size_t share = records / kTables;
    if (share >= kMinimumShare) {
        for (Table& table : m_tables) {
            table.reserve(share + share / 4);
        }
    }
}

void RecordIndex::clear() noexcept
{
    for (Table& table : m_tables) {
        Table().swap(table);  // gives the buckets back, not only the entries
    }
}

}  // namespace Kestrova
