#include "util/regular_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kestrova::Util {
namespace {

constexpr std::size_t kReadChunk = 1 << 20;  // growth step when the size changes under us

}  // namespace

RegularFile::RegularFile(const std::string& path)
{
    // The C interface would open the path cut at its first NUL: another file.
    if (path.find('\0') != std::string::npos) {
        m_error = EINVAL;
        return;
    }
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
    m_descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_descriptor < 0) {
        m_error = errno;
        return;
    }
    struct stat status {};
    if (::fstat(m_descriptor, &status) != 0) {
        m_error = errno;
        close();
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        m_error = EINVAL;
        close();
        return;
    }
    // Reads of a regular file never block; plain blocking mode suits the readers after us.
    const int flags = ::fcntl(m_descriptor, F_GETFL);
    if (flags >= 0) {
        (void)::fcntl(m_descriptor, F_SETFL, flags & ~O_NONBLOCK);
    }
}

RegularFile::~RegularFile()
{
    close();
}

std::size_t RegularFile::readStart(uint8_t* buffer, std::size_t size) const
{
    std::size_t filled = 0;
    while (isOpen() && filled < size) {
        const ssize_t got = ::pread(m_descriptor, buffer + filled, size - filled, static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got < 0 ? 0 : filled;
        }
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

bool RegularFile::readAll(std::vector<uint8_t>& bytes) const
{
    bytes.clear();
    if (!isOpen()) {
        return false;
    }
    struct stat status {};
    if (::fstat(m_descriptor, &status) != 0) {
        return false;
    }
    // Sized from fstat, but the file may grow or shrink while it is read: keep reading until
    // the end, whatever the size said.
    std::size_t capacity = static_cast<std::size_t>(status.st_size) + 1;
    bytes.resize(capacity);
    std::size_t filled = 0;
    off_t offset = 0;
    for (;;) {
        if (filled == capacity) {
            capacity += kReadChunk;
            bytes.resize(capacity);
        }
        const ssize_t got = ::pread(m_descriptor, bytes.data() + filled, capacity - filled, offset);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            bytes.clear();
            return false;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
        offset += got;
    }
    bytes.resize(filled);
    return true;
}

void RegularFile::close() noexcept
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

}  // namespace Kestrova::Util
