/*
 * Puts a byte buffer in a file that only its owner can read, and removes that file when the
 * object's life ends. The one-argument constructor first tries an unnamed memory file reached
 * through its /proc path. If any step of that fails, it discards the attempt and falls back to a
 * mkostemp file in $TMPDIR or /tmp. writeNamed stores errno in m_error when creating or writing
 * fails. discard unlinks a named file, closes the descriptor and empties path().
 */
#include "sdk/image/private_image_file.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kestrova {
namespace {

constexpr mode_t kOwnerOnly = 0600;

// All of `bytes` into the file; false, errno set, on a failed write.
bool writeAll(int descriptor, const std::vector<uint8_t>& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        // A write interrupted by a signal is retried; a zero count becomes EIO, so a false result
        // always carries an errno.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            if (count == 0) {
                errno = EIO;
            }
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

std::string temporaryFolder()
{
    const char* const folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

PrivateImageFile::PrivateImageFile(const std::vector<uint8_t>& bytes)
{
    // MFD_CLOEXEC keeps the descriptor out of programs this process executes.
    m_descriptor = ::memfd_create("kvsdk-image", MFD_CLOEXEC);
    if (m_descriptor >= 0 && ::fchmod(m_descriptor, kOwnerOnly) == 0 && writeAll(m_descriptor, bytes)) {
        m_path = openedFilePath(m_descriptor);
        if (!m_path.empty()) {
            return;
        }
    }
    // Closes a half-made memory file before the named fallback reuses m_descriptor and m_path.
    discard();
    writeNamed(bytes, temporaryFolder());
}

PrivateImageFile::PrivateImageFile(const std::vector<uint8_t>& bytes, const std::string& folder)
{
    writeNamed(bytes, folder);
}

PrivateImageFile::~PrivateImageFile()
{
    discard();
}

void PrivateImageFile::writeNamed(const std::vector<uint8_t>& bytes, const std::string& folder)
{
    std::string name = folder + "/kvsdk-image.XXXXXX";
    m_descriptor = ::mkostemp(name.data(), O_CLOEXEC);  // created with mode 0600
    if (m_descriptor < 0) {
        m_error = errno;
        return;
    }
    m_path = std::move(name);
    m_named = true;
    if (!writeAll(m_descriptor, bytes)) {
        m_error = errno;
        discard();  // a part of the bytes is a copy too
    }
}

void PrivateImageFile::discard() noexcept
{
    if (m_named) {
        (void)::unlink(m_path.c_str());
        m_named = false;
    }
    if (m_descriptor >= 0) {
        (void)::close(m_descriptor);
        m_descriptor = -1;
    }
    m_path.clear();
}

std::string openedFilePath(int descriptor)
{
    // Descriptor 7, for example, gives "/proc/self/fd/7"; access fails where /proc is absent,
    // giving an empty string.
    std::string path = "/proc/self/fd/" + std::to_string(descriptor);
    return ::access(path.c_str(), R_OK) == 0 ? path : std::string();
}

}  // namespace Kestrova
