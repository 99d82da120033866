#pragma once
// The rows of one collection as a store loads them, read the same way by every store: each
// row through the stored-record codec, sound records appended, progress logged. A load of
// an encrypted collection in which no row decrypts to a template a recognizer makes is
// refused: the key is not the one the rows were written with.
//
// Thread-safety: one reader per load, on the loading thread.
#include <memory>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "db/dbManager.h"
#include "db/stored_record.h"

namespace Kestrova {

class RecordReader {
public:
    // `count`, the rows the store is about to read, sizes `records` and the progress log.
    RecordReader(const StoredRecord& codec, std::shared_ptr<spdlog::logger> logger,
                 StoredRecord::Collection collection, unsigned long long count,
                 std::vector<DbManager::Record>& records);
    void add(std::string UUID, StoredRecord::Bytes identity, StoredRecord::Bytes feature_vector);
    // Throws when an encrypted collection has rows and none of them decrypts to a template a
    // recognizer makes.
    void finish() const;

private:
    const StoredRecord& m_codec;
    std::shared_ptr<spdlog::logger> m_logger;
    StoredRecord::Collection m_collection;
    unsigned long long m_count;
    std::vector<DbManager::Record>& m_records;
    unsigned long long m_rows = 0;      // rows read
    unsigned long long m_readable = 0;  // rows that decoded, sound or not
    unsigned long long m_sound = 0;     // of those, the ones kept
};

}  // namespace Kestrova
