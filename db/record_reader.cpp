/*
 * Runs a load one row at a time. The constructor reserves room after the caller's existing
 * entries. Each add call decodes a row through the codec and appends only the records it yields.
 * Finish is called once after the last add, and it checks the counters for a key mismatch.
 */
#include "db/record_reader.h"

#include <stdexcept>
#include <utility>

namespace Kestrova {
namespace {

constexpr unsigned long long kProgressEvery = 10000;  // rows between progress lines

}  // namespace

RecordReader::RecordReader(const StoredRecord& codec, std::shared_ptr<spdlog::logger> logger,
                           StoredRecord::Collection collection, unsigned long long count,
                           std::vector<DbManager::Record>& records)
    : m_codec(codec), m_logger(std::move(logger)), m_collection(std::move(collection)), m_count(count),
      m_records(records)
{
    m_records.reserve(m_records.size() + count);
    m_logger->debug("Loading " + std::to_string(count) + " templates from database into memory.");
}

void RecordReader::add(std::string UUID, StoredRecord::Bytes identity, StoredRecord::Bytes feature_vector)
{
    // Pre-increment counts this row first, so the trace fires at rows 10000, 20000 and so on,
    // never before a row is read.
    if (++m_rows % kProgressEvery == 0) {
        m_logger->trace("Loaded " + std::to_string(m_rows) + " / " + std::to_string(m_count) + " templates.");
    }
    StoredRecord::Decoded decoded = m_codec.decode(m_collection, std::move(UUID), identity, feature_vector);
    m_readable += decoded.readable ? 1 : 0;
    if (decoded.record) {
        ++m_sound;
        m_records.push_back(std::move(*decoded.record));
    }
}

void RecordReader::finish() const
{
    // An unencrypted collection, or one with zero readable rows, always passes; 500 readable rows
    // with 0 sound ones throws.
    if (m_codec.encrypted() && m_readable != 0 && m_sound == 0) {
        throw std::runtime_error("The encryption key does not match collection \"" + m_collection.name +
                                 "\": none of its " + std::to_string(m_readable) +
                                 " records decrypts to a template a recognizer makes");
    }
}

}  // namespace Kestrova
