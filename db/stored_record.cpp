/*
 * Converts a collection row's identity and template to their stored form and back, applying one
 * admission rule when reading. encode encrypts both fields when a TemplateCrypto was given and
 * copies them otherwise. decode checks the stored sizes, then the slot count against the
 * collection, then decrypts or copies, then runs the template check, and logs each refused row
 * through skip. decodeIdentity and count are built on decode, so they accept exactly the rows
 * decode keeps. The Collection they take comes from collection(), which fixes the compression form
 * the template check uses.
 */
#include "db/stored_record.h"

#include <cstring>
#include <utility>

#include "util/crypto.h"
#include "util/template_check.h"

namespace Kestrova {
namespace {

// storedBytes and decode both use this one length, so written and read rows agree on where the
// payload starts.
constexpr std::size_t kIvBytes = Util::Cryptography::kBlockSize;  // prefix of every encrypted field
// Each template slot is one float, so a clear template's byte count must be a multiple of this:
// 512 slots take 2048 bytes.
constexpr std::size_t kSlotBytes = sizeof(float);

}  // namespace

StoredRecord::StoredRecord(std::shared_ptr<spdlog::logger> logger, const Util::Cryptography::TemplateCrypto* crypto,
                           bool compressed)
    : m_logger(std::move(logger)), m_crypto(crypto), m_compressed(compressed)
{
}

StoredRecord::Collection StoredRecord::collection(std::string name,
                                                  const DbManager::CollectionMetadataInternal& metadata) const
{
    // A collection with a template size already has templates, so their stored model options give
    // the compression form; at size 0 the store's own setting decides.
    const bool fixed = metadata.template_size != 0;
    return {std::move(name), metadata.template_size,
            fixed ? metadata.model_options.fr_vector_compression : m_compressed};
}

std::size_t StoredRecord::storedBytes(std::size_t clearBytes, bool encrypted)
{
    // An encrypted 2048-byte template takes 2048 + kIvBytes bytes in its row; a plain one takes
    // 2048.
    return clearBytes + (encrypted ? kIvBytes : 0);
}

StoredRecord::Encoded StoredRecord::encode(const std::vector<float>& feature_vector, const std::string& identity) const
{
    Encoded encoded;
    // With a cipher both fields go through encryptBuffer into the Encoded vectors; without one the
    // identity's chars are copied as bytes and the template as it is.
    if (m_crypto != nullptr) {
        m_crypto->encryptBuffer(identity, encoded.identity);
        m_crypto->encryptBuffer(feature_vector, encoded.featureVector);
    } else {
        encoded.identity.assign(identity.begin(), identity.end());
        encoded.featureVector = feature_vector;
    }
    return encoded;
}

StoredRecord::Decoded StoredRecord::decode(const Collection& collection, std::string UUID, Bytes identity,
                                           Bytes feature_vector) const
{
    // Only an encrypting codec writes an IV, so plain rows are measured from their first byte.
    const std::size_t prefix = m_crypto != nullptr ? kIvBytes : 0;
    // Checked before any subtraction on the sizes. Unencrypted, a 2050-byte template leaves 2
    // bytes over 512 floats and is skipped; such rows return readable false.
    if (identity.size < prefix || feature_vector.size < prefix || (feature_vector.size - prefix) % kSlotBytes != 0) {
        skip(collection, UUID, "its stored identity or template is cut short");
        return {};
    }
    // Counted from the stored length minus the prefix, so the slot count is known before anything
    // is decrypted.
    const std::size_t slots = (feature_vector.size - prefix) / kSlotBytes;
    // A collection still at template size 0 accepts any slot count here.
    if (collection.template_size != 0 && slots != collection.template_size) {
        // Never searchable beside the others, and an empty gallery would take its size.
        skip(collection, UUID,
             "its template has " + std::to_string(slots) + " slots where the collection's templates have " +
                 std::to_string(collection.template_size));
        return {};
    }
    std::string clearIdentity;
    std::vector<float> clearSlots;
    if (m_crypto != nullptr) {
        m_crypto->decryptBuffer(identity.data, identity.size, clearIdentity);
        m_crypto->decryptBuffer(feature_vector.data, feature_vector.size, clearSlots);
    } else {
        // The size check above makes feature_vector.size exactly slots * kSlotBytes, so the memcpy
        // fills the resized vector; it is skipped for an empty template, whose data pointer may be
        // null.
        clearIdentity.assign(reinterpret_cast<const char*>(identity.data), identity.size);
        clearSlots.resize(slots);
        if (slots != 0) {
            std::memcpy(clearSlots.data(), feature_vector.data, feature_vector.size);
        }
    }
    // The check runs on the clear slots with the collection's compression form; a non-empty result
    // describes the fault for the log.
    const std::string fault = Util::templateFault(clearSlots, collection.compressed);
    if (!fault.empty()) {
        skip(collection, UUID, "its template " + fault);
        // Refused after decoding: readable is true, unlike the rows cut short or of the wrong slot
        // count.
        return {std::nullopt, true};
    }
    return {DbManager::Record(std::move(clearSlots), std::move(clearIdentity), std::move(UUID)), true};
}

std::optional<std::string> StoredRecord::decodeIdentity(const Collection& collection, std::string UUID,
                                                        Bytes identity, Bytes feature_vector) const
{
    // Going through decode gives this reader the same skipping and warnings as a load.
    Decoded decoded = decode(collection, std::move(UUID), identity, feature_vector);
    if (!decoded.record) {
        return std::nullopt;
    }
    return std::move(decoded.record->identity);
}

void StoredRecord::count(const Collection& collection, std::string UUID, Bytes identity, Bytes feature_vector,
                         Count& count) const
{
    if (decode(collection, std::move(UUID), identity, feature_vector).record) {
        ++count.faceprints;
        // The set takes the identity's stored bytes, not the decrypted text. An empty identity
        // becomes an empty string without reading its possibly null data pointer.
        count.identities.emplace(identity.size == 0 ? std::string()
                                                    : std::string(reinterpret_cast<const char*>(identity.data),
                                                                  identity.size));
    }
}

void StoredRecord::skip(const Collection& collection, const std::string& UUID, const std::string& reason) const
{
    // Every refusal in decode ends here, so each skipped row leaves one warning with its UUID and
    // the collection's name.
    m_logger->warn("Skipping record " + UUID + " of collection \"" + collection.name + "\": " + reason);
}

}  // namespace Kestrova
