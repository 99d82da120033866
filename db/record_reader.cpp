// Decoding the stored rows of a collection: shared by the SQLite and PostgreSQL stores so
// that both read, skip and refuse exactly alike.
#include <cstring>
#include <stdexcept>
#include <utility>

#include "db/dbManager.h"
#include "util/template_check.h"
#include "util/crypto.h"

namespace Kestrova {
namespace {

constexpr std::size_t kIvBytes = Util::Cryptography::kBlockSize;  // prefix of every encrypted field
constexpr std::size_t kSlotBytes = sizeof(float);
constexpr unsigned long long kProgressEvery = 10000;  // rows between progress lines

}  // namespace

std::optional<DbManager::Record> DbManager::decodeRecord(std::string UUID, StoredBytes identity,
                                                         StoredBytes feature_vector) const
{
    const bool encrypted = m_templateCrypto != nullptr;
    const std::size_t prefix = encrypted ? kIvBytes : 0;
    if (identity.size < prefix || feature_vector.size < prefix || (feature_vector.size - prefix) % kSlotBytes != 0) {
        m_logger->warn("Skipping record " + UUID + ": its stored identity or template is cut short");
        return std::nullopt;
    }
    std::string clearIdentity;
    std::vector<float> slots;
    if (encrypted) {
        m_templateCrypto->decryptBuffer(identity.data, identity.size, clearIdentity);
        m_templateCrypto->decryptBuffer(feature_vector.data, feature_vector.size, slots);
    } else {
        clearIdentity.assign(reinterpret_cast<const char*>(identity.data), identity.size);
        slots.resize(feature_vector.size / kSlotBytes);
        if (!slots.empty()) {
            std::memcpy(slots.data(), feature_vector.data, feature_vector.size);
        }
    }
    return Record(std::move(slots), std::move(clearIdentity), std::move(UUID));
}

void DbManager::refuseOtherEncryption(const CollectionMetadataInternal& metadata) const
{
    if (metadata.template_size != 0 && metadata.encryption != m_options.encrypt_database.enable_encryption) {
        throw std::runtime_error(metadata.encryption
                                     ? "Error, trying to load encrypted database. Must enable encryption in SDK."
                                     : "Error, trying to load un-encrypted database. Must disable encryption in SDK.");
    }
}

DbManager::RecordReader::RecordReader(const DbManager& store, const CollectionMetadataInternal& metadata,
                                      std::string collection_name, unsigned long long count,
                                      std::vector<Record>& records)
    // A collection without metadata has no template yet, so the store's own setting decides.
    : m_store(store),
      m_compressed(metadata.template_size != 0 ? metadata.model_options.fr_vector_compression
                                               : store.m_options.fr_vector_compression),
      m_collectionName(std::move(collection_name)),
      m_count(count),
      m_records(records)
{
    m_records.reserve(m_records.size() + count);
    m_store.m_logger->debug("Loading " + std::to_string(count) + " templates from database into memory.");
}

void DbManager::RecordReader::add(std::string UUID, StoredBytes identity, StoredBytes feature_vector)
{
    if (++m_rows % kProgressEvery == 0) {
        m_store.m_logger->trace("Loaded " + std::to_string(m_rows) + " / " + std::to_string(m_count) + " templates.");
    }
    std::optional<Record> record = m_store.decodeRecord(std::move(UUID), identity, feature_vector);
    if (!record) {
        return;
    }
    ++m_decoded;
    const std::string fault = Util::templateFault(record->feature_vector, m_compressed);
    if (!fault.empty()) {
        m_store.m_logger->warn("Skipping record " + record->UUID + " of collection \"" + m_collectionName +
                               "\": its template " + fault);
        return;
    }
    ++m_sound;
    m_records.push_back(std::move(*record));
}

void DbManager::RecordReader::finish() const
{
    if (m_store.m_templateCrypto != nullptr && m_decoded != 0 && m_sound == 0) {
        throw std::runtime_error("The encryption key does not match collection \"" + m_collectionName +
                                 "\": none of its " + std::to_string(m_decoded) +
                                 " records decrypts to a template a recognizer makes");
    }
}

}  // namespace Kestrova
