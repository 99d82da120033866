#pragma once
// Files for the imaging library's decoders that read only files (DecodePlan::fromFile). Given
// an encoded buffer, the library would write it to a temporary file of its own, readable by
// every user, and leave it behind when the decode throws; such a decoder is given one of
// these instead: the caller's own file, or a private copy of the buffer that goes with the
// object holding it, whatever ends its life.
//
// Thread-safety: none; one owner.
#include <cstdint>
#include <string>
#include <vector>

namespace Kestrova {

class PrivateImageFile {
public:
    // The bytes in an unnamed memory file, opened by its /proc entry: nothing on disk, and
    // nothing left by a process that dies. Where the system offers no memory file or /proc, in a
    // file of mode 0600 in the temporary folder ($TMPDIR, else /tmp). Check path().
    explicit PrivateImageFile(const std::vector<uint8_t>& bytes);
    // The bytes in a file of mode 0600 in `folder`. Check path().
    PrivateImageFile(const std::vector<uint8_t>& bytes, const std::string& folder);
    // Closes the file, and removes it where it has a name.
    ~PrivateImageFile();
    PrivateImageFile(const PrivateImageFile&) = delete;
    PrivateImageFile& operator=(const PrivateImageFile&) = delete;

    // The name the decoder opens; empty when the file could not be made or written.
    [[nodiscard]] const std::string& path() const noexcept { return m_path; }
    // errno of the failure that left path() empty.
    [[nodiscard]] int error() const noexcept { return m_error; }

private:
    void writeNamed(const std::vector<uint8_t>& bytes, const std::string& folder);
    void discard() noexcept;

    int m_descriptor = -1;
    std::string m_path;
    bool m_named = false;  // m_path names a file in a folder, removed with this object
    int m_error = 0;
};

// A name under which the file open on `descriptor` opens again, the same file whatever has
// since taken its path: its /proc entry. Empty where /proc is not mounted.
std::string openedFilePath(int descriptor);

}  // namespace Kestrova
