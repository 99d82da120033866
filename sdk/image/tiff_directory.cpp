#include "sdk/image/tiff_directory.h"

#include "sdk/image/header_bytes.h"

namespace Kestrova {

std::optional<uint64_t> tiffTagValue(const uint8_t* data, std::size_t size, uint64_t tag)
{
    constexpr uint64_t kShort = 3;
    constexpr uint64_t kLong = 4;
    constexpr uint64_t kLong8 = 16;
    constexpr uint8_t kBigTiffVersion = 43;
    const HeaderBytes bytes(data, size, size > 0 && data[0] == 'M');
    if (!bytes.has(0, 4)) {
        return std::nullopt;
    }
    const bool big = bytes.read(2, 2) == kBigTiffVersion;
    // Classic: 4-byte directory offset, 2-byte entry count, 12-byte entries with a 4-byte value.
    // Big: 8-byte offset (after two more header words), 8-byte count, 20-byte entries, 8-byte value.
    const uint64_t offsetAt = big ? 8 : 4;
    const unsigned offsetWidth = big ? 8 : 4;
    const unsigned countWidth = big ? 8 : 2;
    const uint64_t entrySize = big ? 20 : 12;
    const uint64_t valueAt = big ? 12 : 8;
    if (!bytes.has(offsetAt, offsetWidth)) {
        return std::nullopt;
    }
    const uint64_t directory = bytes.read(offsetAt, offsetWidth);
    if (!bytes.has(directory, countWidth)) {
        return std::nullopt;
    }
    const uint64_t count = bytes.read(directory, countWidth);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t entry = directory + countWidth + i * entrySize;
        if (!bytes.has(entry, entrySize)) {
            return std::nullopt;
        }
        if (bytes.read(entry, 2) != tag) {
            continue;
        }
        const uint64_t type = bytes.read(entry + 2, 2);
        unsigned width = 0;
        if (type == kShort) {
            width = 2;
        } else if (type == kLong) {
            width = 4;
        } else if (type == kLong8 && big) {
            width = 8;
        } else {
            return std::nullopt;
        }
        // Values that do not fit the entry lie at the offset it holds instead.
        const uint64_t values = bytes.read(entry + 4, big ? 8 : 4);
        uint64_t at = entry + valueAt;
        if (values > offsetWidth / width) {
            at = bytes.read(at, offsetWidth);
        }
        if (values == 0 || !bytes.has(at, width)) {
            return std::nullopt;
        }
        return bytes.read(at, width);
    }
    return std::nullopt;
}

}  // namespace Kestrova
