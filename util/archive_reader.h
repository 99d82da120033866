#pragma once
// A thin owner of one libarchive read handle over an archive file of any format and
// compression filter libarchive supports.
//
// Thread-safety: none; one reader per thread.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/regular_file.h"

struct archive;

namespace moor {

class ArchiveReader {
public:
    // Throws std::runtime_error "Archive file not found." when the path does not exist,
    // "Archive file is not valid." when it cannot be opened or is not a regular file (a FIFO
    // would block the read forever), and libarchive's message when it cannot read the file.
    explicit ArchiveReader(const std::string& path);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // The next member's name and bytes; an empty name at the end of the archive.
    std::pair<std::string, std::vector<uint8_t>> ExtractNext();
    void close() noexcept;

private:
    struct ArchiveDeleter {
        void operator()(archive* handle) const noexcept;
    };

    void init();
    std::vector<uint8_t> readData(int64_t declaredSize);
    void checkError(int code, bool closeOnFatal);

    // Declared before the handle, which reads from it, so that it is closed after the handle.
    Kestrova::Util::RegularFile m_file;
    std::unique_ptr<archive, ArchiveDeleter> m_archive;
    bool m_open = true;
    std::string m_path;
};

}  // namespace moor
