#include "matching/block_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace Kestrova {
namespace {

constexpr std::size_t kHugePage = 2 * 1024 * 1024;
// Pages beyond the used end kept committed after a removal, so that records removed and
// enrolled around one boundary do not give back and fault in the same page each time.
constexpr std::size_t kKeptSlack = 2 * kHugePage;

std::size_t roundUp(std::size_t bytes, std::size_t step)
{
    return (bytes + step - 1) / step * step;
}

std::size_t physicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize) : 0;
}

}  // namespace

BlockMemory::~BlockMemory()
{
    release();
}

BlockMemory::BlockMemory(BlockMemory&& other) noexcept
{
    swap(other);
}

BlockMemory& BlockMemory::operator=(BlockMemory&& other) noexcept
{
    BlockMemory taken(std::move(other));
    swap(taken);
    return *this;
}

void BlockMemory::swap(BlockMemory& other) noexcept
{
    std::swap(m_mapping, other.m_mapping);
    std::swap(m_mappingBytes, other.m_mappingBytes);
    std::swap(m_data, other.m_data);
    std::swap(m_reserved, other.m_reserved);
    std::swap(m_committed, other.m_committed);
}

void BlockMemory::reserve(std::size_t bytes)
{
    // Address space only: not backed, not counted against the commit limit.
    const std::size_t wanted = roundUp(std::max(bytes, physicalMemory()), kHugePage);
    for (const std::size_t usable : {wanted, roundUp(bytes, kHugePage)}) {
        const std::size_t mappingBytes = usable + kHugePage;
        void* mapping = mmap(nullptr, mappingBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapping != MAP_FAILED) {
            m_mapping = static_cast<char*>(mapping);
            m_mappingBytes = mappingBytes;
            const auto address = reinterpret_cast<std::uintptr_t>(mapping);
            m_data = reinterpret_cast<float*>(roundUp(address, kHugePage));
            m_reserved = usable;
            madvise(m_data, m_reserved, MADV_HUGEPAGE);  // advice only: failure changes nothing
            return;
        }
    }
    throw std::bad_alloc();
}

void BlockMemory::grow(std::size_t bytes)
{
    if (bytes <= m_committed) {
        return;
    }
    const std::size_t committed = roundUp(bytes, kHugePage);
    if (committed > m_reserved) {
        // Past the machine's memory: move once to a reservation twice the size.
        BlockMemory larger;
        larger.reserve(2 * committed);
        larger.grow(m_committed);
        if (m_committed != 0) {
            std::memcpy(larger.m_data, m_data, m_committed);
        }
        swap(larger);
    }
    if (mprotect(reinterpret_cast<char*>(m_data) + m_committed, committed - m_committed, PROT_READ | PROT_WRITE) != 0) {
        throw std::bad_alloc();
    }
    m_committed = committed;
}

void BlockMemory::shrink(std::size_t bytes) noexcept
{
    const std::size_t kept = roundUp(bytes, kHugePage) + kKeptSlack;
    if (m_mapping == nullptr || kept >= m_committed) {
        return;
    }
    char* const from = reinterpret_cast<char*>(m_data) + kept;
    // Dropped pages read as zero when committed again; failure only keeps them resident.
    madvise(from, m_committed - kept, MADV_DONTNEED);
    if (mprotect(from, m_committed - kept, PROT_NONE) == 0) {
        m_committed = kept;
    }
}

void BlockMemory::release() noexcept
{
    if (m_mapping != nullptr) {
        munmap(m_mapping, m_mappingBytes);
    }
    m_mapping = nullptr;
    m_mappingBytes = 0;
    m_data = nullptr;
    m_reserved = 0;
    m_committed = 0;
}

}  // namespace Kestrova
