#include "matching/gallery_blocks.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

#include <malloc.h>

namespace Kestrova {

std::string_view GalleryBlocks::identity(std::size_t record) const noexcept
{
    const Entry& entry = m_entries[record];
    return std::string_view(entry.text.get(), entry.identityBytes);
}

std::string_view GalleryBlocks::UUID(std::size_t record) const noexcept
{
    const Entry& entry = m_entries[record];
    return std::string_view(entry.text.get() + entry.identityBytes, entry.uuidBytes);
}

float* GalleryBlocks::lane(std::size_t record) const noexcept
{
    return m_memory.data() + record / kBlockRecords * blockFloats() + record % kBlockRecords;
}

std::vector<float> GalleryBlocks::featureVector(std::size_t record) const
{
    std::vector<float> vector(m_slots);
    const float* from = lane(record);
    for (std::size_t j = 0; j < m_slots; ++j) {
        vector[j] = from[j * kBlockRecords];
    }
    return vector;
}

std::vector<std::size_t> GalleryBlocks::inOrder() const
{
    std::vector<std::size_t> positions(size());
    std::iota(positions.begin(), positions.end(), std::size_t{0});
    if (m_reordered) {
        std::vector<std::pair<uint64_t, std::size_t>> keyed(size());
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            keyed[i] = {m_entries[i].order, i};
        }
        std::sort(keyed.begin(), keyed.end());
        std::transform(keyed.begin(), keyed.end(), positions.begin(), [](const auto& k) { return k.second; });
    }
    return positions;
}

std::vector<std::size_t> GalleryBlocks::matching(const RecordIndex& index, TextOf text, std::string_view key) const
{
    // The index holds hashes: a candidate whose text differs only shares its key's hash.
    std::vector<std::size_t> positions = index.candidates(key);
    positions.erase(std::remove_if(positions.begin(), positions.end(),
                                   [&](std::size_t p) { return (this->*text)(p) != key; }),
                    positions.end());
    return positions;
}

std::vector<std::size_t> GalleryBlocks::ofUUID(std::string_view uuidText) const
{
    return matching(m_byUUID, &GalleryBlocks::UUID, uuidText);
}

std::vector<std::size_t> GalleryBlocks::withIdentity(std::string_view identityText) const
{
    std::vector<std::size_t> positions = matching(m_byIdentity, &GalleryBlocks::identity, identityText);
    std::sort(positions.begin(), positions.end(), [this](std::size_t a, std::size_t b) { return earlier(a, b); });
    return positions;
}

void GalleryBlocks::clear() noexcept
{
    m_slots = 0;
    m_nextOrder = 0;
    m_reordered = false;
    // Given back, not only emptied: an unloaded collection gives its memory back.
    m_memory.release();
    std::deque<Entry>().swap(m_entries);
    m_byUUID.clear();
    m_byIdentity.clear();
}

void GalleryBlocks::assign(std::vector<DbManager::Record>& records, std::size_t slots)
{
    clear();
    m_slots = slots != 0 || records.empty() ? slots : records.front().feature_vector.size();
    m_byUUID.reserve(records.size());
    m_byIdentity.reserve(records.size());
    // The texts first, while the loaded records still hold their memory: they then lie
    // apart from it, and the records' memory, freed below, is free whole pages that the
    // allocator can give back (texts scattered through it would double the resident size).
    for (const DbManager::Record& record : records) {
        appendEntry(record.identity, record.UUID, record.feature_vector.size() == m_slots);
    }
    m_memory.grow(blockCount() * blockFloats() * sizeof(float));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const DbManager::Record taken = std::move(records[i]);
        writeLane(i, taken.feature_vector);
    }
    std::vector<DbManager::Record>().swap(records);
    // The allocator keeps freed memory for reuse unless asked to give it back.
    malloc_trim(0);
}

void GalleryBlocks::append(const std::vector<float>& featureVector, std::string_view identityText,
                           std::string_view uuidText)
{
    if (m_entries.empty()) {
        m_slots = featureVector.size();  // an emptied gallery takes the next template's size
    }
    const std::size_t record = size();
    // Lanes not yet written, and lanes emptied by removal, hold zeros.
    m_memory.grow((record / kBlockRecords + 1) * blockFloats() * sizeof(float));
    appendEntry(identityText, uuidText, featureVector.size() == m_slots);
    writeLane(record, featureVector);
}

void GalleryBlocks::appendEntry(std::string_view identityText, std::string_view uuidText, bool searchable)
{
    const std::size_t record = size();
    Entry entry;
    entry.text = std::make_unique<char[]>(identityText.size() + uuidText.size());
    std::copy(identityText.begin(), identityText.end(), entry.text.get());
    std::copy(uuidText.begin(), uuidText.end(), entry.text.get() + identityText.size());
    entry.identityBytes = static_cast<uint32_t>(identityText.size());
    entry.uuidBytes = static_cast<uint32_t>(uuidText.size());
    entry.order = m_nextOrder++;
    entry.searchable = searchable;
    m_entries.push_back(std::move(entry));
    m_byUUID.insert(UUID(record), record);
    m_byIdentity.insert(identity(record), record);
}

void GalleryBlocks::writeLane(std::size_t record, const std::vector<float>& featureVector)
{
    if (m_entries[record].searchable) {
        float* to = lane(record);
        for (std::size_t j = 0; j < m_slots; ++j) {
            to[j * kBlockRecords] = featureVector[j];
        }
    }
}

std::size_t GalleryBlocks::removeUUID(std::string_view uuidText)
{
    return removeAll(ofUUID(uuidText));
}

std::size_t GalleryBlocks::removeIdentity(std::string_view identityText)
{
    return removeAll(withIdentity(identityText));
}

std::size_t GalleryBlocks::removeAll(std::vector<std::size_t> positions)
{
    // From the last position down: the record that fills a hole then always comes from
    // beyond every hole still to be made, so it is never one of them.
    std::sort(positions.begin(), positions.end(), std::greater<>());
    for (const std::size_t record : positions) {
        removeAt(record);
    }
    if (!positions.empty()) {
        m_memory.shrink(blockCount() * blockFloats() * sizeof(float));
    }
    return positions.size();
}

void GalleryBlocks::removeAt(std::size_t record)
{
    const std::size_t last = size() - 1;
    m_byUUID.erase(UUID(record), record);
    m_byIdentity.erase(identity(record), record);
    float* emptied = lane(last);
    if (record != last) {
        float* to = lane(record);
        for (std::size_t j = 0; j < m_slots; ++j) {
            to[j * kBlockRecords] = emptied[j * kBlockRecords];
        }
        m_byUUID.move(UUID(last), last, record);
        m_byIdentity.move(identity(last), last, record);
        m_entries[record] = std::move(m_entries[last]);
        m_reordered = true;
    }
    for (std::size_t j = 0; j < m_slots; ++j) {
        emptied[j * kBlockRecords] = 0.0f;  // a later append expects a clean lane
    }
    m_entries.pop_back();
}

}  // namespace Kestrova
