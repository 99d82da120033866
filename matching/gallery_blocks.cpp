#include "matching/gallery_blocks.h"

#include <algorithm>
#include <cstring>

#include <new>

#include <malloc.h>
#include <sys/mman.h>

namespace Kestrova {
namespace {

// Appends grow capacity by a sixteenth, not by doubling: the gallery stays within a few
// percent of its raw bytes, at the cost of a copy every sixteenth of growth.
constexpr std::size_t kGrowthDivisor = 16;
constexpr std::size_t kCacheLine = 64;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;
constexpr std::size_t kHugePageMinimum = 4 * kHugePage;  // smaller galleries: not worth the rounding

std::align_val_t alignmentFor(std::size_t bytes)
{
    return std::align_val_t{bytes >= kHugePageMinimum ? kHugePage : kCacheLine};
}

template <class Container>
void reserveFor(Container& container, std::size_t needed)
{
    if (needed > container.capacity()) {
        container.reserve(std::max(needed, container.capacity() + container.capacity() / kGrowthDivisor));
    }
}

}  // namespace

void* allocateBlocks(std::size_t bytes)
{
    void* p = ::operator new(bytes, alignmentFor(bytes));
    if (bytes >= kHugePageMinimum) {
        madvise(p, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);  // advice only: failure changes nothing
    }
    return p;
}

void releaseBlocks(void* p, std::size_t bytes) noexcept
{
    ::operator delete(p, alignmentFor(bytes));
}

std::string_view GalleryBlocks::identity(std::size_t record) const noexcept
{
    const std::size_t begin = record == 0 ? 0 : m_textEnds[2 * record - 1];
    return std::string_view(m_texts).substr(begin, m_textEnds[2 * record] - begin);
}

std::string_view GalleryBlocks::UUID(std::size_t record) const noexcept
{
    const std::size_t begin = m_textEnds[2 * record];
    return std::string_view(m_texts).substr(begin, m_textEnds[2 * record + 1] - begin);
}

std::vector<float> GalleryBlocks::featureVector(std::size_t record) const
{
    std::vector<float> vector(m_slots);
    const float* block = m_values.data() + record / kBlockRecords * blockFloats();
    for (std::size_t j = 0; j < m_slots; ++j) {
        vector[j] = block[j * kBlockRecords + record % kBlockRecords];
    }
    return vector;
}

void GalleryBlocks::clear() noexcept
{
    m_slots = 0;
    m_count = 0;
    // Swapped out, not cleared: an unloaded collection gives its memory back.
    decltype(m_values)().swap(m_values);
    std::string().swap(m_texts);
    std::vector<uint64_t>().swap(m_textEnds);
    std::vector<bool>().swap(m_searchable);
}

void GalleryBlocks::assign(std::vector<DbManager::Record>& records, std::size_t slots)
{
    clear();
    m_slots = slots != 0 || records.empty() ? slots : records.front().feature_vector.size();
    std::size_t textBytes = 0;
    for (const DbManager::Record& record : records) {
        textBytes += record.identity.size() + record.UUID.size();
    }
    m_values.reserve((records.size() + kBlockRecords - 1) / kBlockRecords * blockFloats());
    m_texts.reserve(textBytes);
    m_textEnds.reserve(2 * records.size());
    m_searchable.reserve(records.size());
    for (DbManager::Record& record : records) {
        const DbManager::Record taken = std::move(record);
        appendUnreserved(taken.feature_vector, taken.identity, taken.UUID);
    }
    std::vector<DbManager::Record>().swap(records);
    // The loaded records were many small heap blocks, now free; the allocator keeps such
    // memory for reuse unless asked to give it back, which would double the gallery's
    // resident size.
    malloc_trim(0);
}

void GalleryBlocks::append(const std::vector<float>& featureVector, std::string_view identity, std::string_view UUID)
{
    if (m_count == 0) {
        m_slots = featureVector.size();  // an emptied gallery takes the next template's size
    }
    if (m_count % kBlockRecords == 0) {
        reserveFor(m_values, m_values.size() + blockFloats());
    }
    reserveFor(m_texts, m_texts.size() + identity.size() + UUID.size());
    reserveFor(m_textEnds, m_textEnds.size() + 2);
    appendUnreserved(featureVector, identity, UUID);
}

void GalleryBlocks::appendUnreserved(const std::vector<float>& featureVector, std::string_view identity,
                                     std::string_view UUID)
{
    const std::size_t lane = m_count % kBlockRecords;
    if (lane == 0) {
        m_values.resize(m_values.size() + blockFloats(), 0.0f);
    }
    const bool fits = featureVector.size() == m_slots;
    if (fits) {
        float* block = m_values.data() + m_values.size() - blockFloats();
        for (std::size_t j = 0; j < m_slots; ++j) {
            block[j * kBlockRecords + lane] = featureVector[j];
        }
    }
    m_texts.append(identity);
    m_textEnds.push_back(m_texts.size());
    m_texts.append(UUID);
    m_textEnds.push_back(m_texts.size());
    m_searchable.push_back(fits);
    ++m_count;
}

std::size_t GalleryBlocks::removeIf(const std::function<bool(std::string_view, std::string_view)>& selected)
{
    std::size_t first = 0;
    while (first < m_count && !selected(identity(first), UUID(first))) {
        ++first;
    }
    if (first == m_count) {
        return 0;
    }
    // Every kept record moves down to the next free position; reads stay ahead of writes.
    std::size_t kept = first;
    std::size_t textRead = first == 0 ? 0 : m_textEnds[2 * first - 1];
    std::size_t textWrite = textRead;
    for (std::size_t i = first; i < m_count; ++i) {
        const std::size_t identityEnd = m_textEnds[2 * i];
        const std::size_t uuidEnd = m_textEnds[2 * i + 1];
        const std::string_view text = std::string_view(m_texts).substr(textRead, uuidEnd - textRead);
        const bool remove = selected(text.substr(0, identityEnd - textRead), text.substr(identityEnd - textRead));
        if (!remove) {
            const float* from = m_values.data() + i / kBlockRecords * blockFloats() + i % kBlockRecords;
            float* to = m_values.data() + kept / kBlockRecords * blockFloats() + kept % kBlockRecords;
            for (std::size_t j = 0; j < m_slots; ++j) {
                to[j * kBlockRecords] = from[j * kBlockRecords];
            }
            std::memmove(&m_texts[textWrite], &m_texts[textRead], uuidEnd - textRead);
            m_textEnds[2 * kept] = textWrite + (identityEnd - textRead);
            textWrite += uuidEnd - textRead;
            m_textEnds[2 * kept + 1] = textWrite;
            m_searchable[kept] = m_searchable[i];
            ++kept;
        }
        textRead = uuidEnd;
    }
    const std::size_t removed = m_count - kept;
    m_count = kept;
    m_values.resize(blockCount() * blockFloats());
    for (std::size_t lane = m_count % kBlockRecords; lane != 0 && lane < kBlockRecords; ++lane) {
        float* block = m_values.data() + m_values.size() - blockFloats();
        for (std::size_t j = 0; j < m_slots; ++j) {
            block[j * kBlockRecords + lane] = 0.0f;  // a later append expects a clean lane
        }
    }
    m_texts.resize(textWrite);
    m_textEnds.resize(2 * m_count);
    m_searchable.resize(m_count);
    return removed;
}

}  // namespace Kestrova
