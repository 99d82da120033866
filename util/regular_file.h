#pragma once
// A read-only descriptor on a regular file. Opening never blocks and never hands out a FIFO,
// device, socket or directory: those would stall a read (a FIFO without a writer blocks
// forever) or yield no file contents, so they are refused before the first read.
//
// Thread-safety: none; one owner.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Kestrova::Util {

class RegularFile {
public:
    // Check isOpen() afterwards; a failed open leaves error() set.
    explicit RegularFile(const std::string& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    [[nodiscard]] bool isOpen() const noexcept { return m_descriptor >= 0; }
    // errno of the failed open, or EINVAL for a path holding a NUL character or naming something
    // other than a regular file.
    [[nodiscard]] int error() const noexcept { return m_error; }
    // Owned here: closed by the destructor, never by the user.
    [[nodiscard]] int descriptor() const noexcept { return m_descriptor; }

    // Up to `size` bytes from the file's start into `buffer`; the count read, 0 on a read error.
    [[nodiscard]] std::size_t readStart(uint8_t* buffer, std::size_t size) const;
    // The whole file from its start; false on a read error.
    [[nodiscard]] bool readAll(std::vector<uint8_t>& bytes) const;

private:
    void close() noexcept;

    int m_descriptor = -1;
    int m_error = 0;
};

}  // namespace Kestrova::Util
