#pragma once
// Bounds-checked reads from the first bytes of an encoded image, for the readers of image
// headers: fixed-width values, where every read names its offset and has() says whether the
// bytes are there, and the decimal numbers and blanks of text headers.
//
// Thread-safety: const; refers to the caller's bytes, which must outlive it.
#include <climits>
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

// Text headers: C's isspace, without the locale.
inline bool isSpace(uint8_t byte)
{
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

inline bool isDigit(uint8_t byte)
{
    return byte >= '0' && byte <= '9';
}

inline bool isLineEnd(uint8_t byte)
{
    return byte == '\n' || byte == '\r';
}

// The largest side a text header may state: the decoders keep sides in an int.
constexpr uint64_t kLargestTextSide = INT_MAX;

// Decimal digits at `at` (at least one) into `value`, moving `at` past them; false for none,
// for a value past kLargestTextSide, and for digits the data ends in (the decoders read on, and
// a cut number is no size).
inline bool readDecimal(const HeaderBytes& bytes, uint64_t& at, uint64_t& value)
{
    value = 0;
    const uint64_t first = at;
    while (bytes.has(at, 1) && isDigit(bytes.byte(at))) {
        value = value * 10 + (bytes.byte(at) - '0');
        if (value > kLargestTextSide) {
            return false;
        }
        ++at;
    }
    return at > first && bytes.has(at, 1);
}

// Moves `at` past spaces and tabs.
inline void skipBlanks(const HeaderBytes& bytes, uint64_t& at)
{
    while (bytes.has(at, 1) && (bytes.byte(at) == ' ' || bytes.byte(at) == '\t')) {
        ++at;
    }
}

// Moves `at` to the end of its line (its CR or LF, or the end of the data).
inline void skipLine(const HeaderBytes& bytes, uint64_t& at)
{
    while (bytes.has(at, 1) && !isLineEnd(bytes.byte(at))) {
        ++at;
    }
}

}  // namespace Kestrova
