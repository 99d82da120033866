#pragma once
// Bounds-checked fixed-width reads from the first bytes of an encoded image, for the readers
// of image headers: every read names its offset, and has() says whether the bytes are there.
//
// Thread-safety: const; refers to the caller's bytes, which must outlive it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace Kestrova {

class HeaderBytes {
public:
    HeaderBytes(const uint8_t* data, std::size_t size, bool bigEndian)
        : m_data(data), m_size(size), m_bigEndian(bigEndian)
    {
    }

    [[nodiscard]] std::size_t size() const { return m_size; }

    [[nodiscard]] bool has(uint64_t offset, uint64_t count) const
    {
        return offset <= m_size && count <= m_size - offset;
    }

    // An unsigned value of `count` bytes (at most 8) at `offset`; the caller checked has().
    [[nodiscard]] uint64_t read(uint64_t offset, unsigned count) const
    {
        uint64_t value = 0;
        for (unsigned i = 0; i < count; ++i) {
            const uint64_t byte = m_data[offset + (m_bigEndian ? i : count - 1 - i)];
            value = (value << 8) | byte;
        }
        return value;
    }

    // Whether the bytes at `offset` are these.
    [[nodiscard]] bool holds(uint64_t offset, std::initializer_list<uint8_t> expected) const
    {
        if (!has(offset, expected.size())) {
            return false;
        }
        uint64_t at = offset;
        for (const uint8_t byte : expected) {
            if (m_data[at++] != byte) {
                return false;
            }
        }
        return true;
    }

    // Whether the bytes at `offset` spell `text` (without its terminating NUL).
    [[nodiscard]] bool spells(uint64_t offset, const char* text) const
    {
        const std::size_t length = std::strlen(text);
        return has(offset, length) && std::memcmp(m_data + offset, text, length) == 0;
    }

    [[nodiscard]] uint8_t byte(uint64_t offset) const { return m_data[offset]; }  // the caller checked has()

private:
    const uint8_t* m_data;
    std::size_t m_size;
    bool m_bigEndian;
};

}  // namespace Kestrova
