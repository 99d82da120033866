#pragma once
// The one form of an enrolled record in a collection table, shared by the SQLite and
// PostgreSQL stores and by the change notifications: how a record is written (identity and
// template encrypted when the store encrypts), how a stored row is read back, and the one
// rule for a row that cannot be a template of its collection. Such a row (cut short, of
// another slot count than the collection's templates, or holding a template no recognizer
// makes) is skipped with a warning naming its UUID, wherever it is read: a load, a listing,
// a count or a notification. Nothing is deleted from the store.
//
// Thread-safety: const; encryption draws its IVs from OpenSSL's thread-safe generator and
// decryption only reads the cipher.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <spdlog/logger.h>

#include "db/dbManager.h"

namespace Kestrova {

namespace Util::Cryptography {
class TemplateCrypto;
}

class StoredRecord {
public:
    // The stored bytes of one field of a row.
    struct Bytes {
        const uint8_t* data = nullptr;
        std::size_t size = 0;
    };
    // A record as a store writes it: the identity's bytes and the template's 32-bit slots,
    // each behind its IV when encrypted.
    struct Encoded {
        std::vector<uint8_t> identity;
        std::vector<float> featureVector;
        Bytes identityBytes() const { return {identity.data(), identity.size()}; }
        Bytes featureVectorBytes() const
        {
            return {reinterpret_cast<const uint8_t*>(featureVector.data()), featureVector.size() * sizeof(float)};
        }
    };
    // The collection a row is read for.
    struct Collection {
        std::string name;
        uint32_t template_size = 0;  // slots of its templates; 0 before its first template
        bool compressed = false;     // its templates' form, for the template check
    };
    // What reading a row gave: the record when the rule keeps it. `readable` also holds for
    // a row that decoded (decrypted) but failed the template check, which is what a wrong
    // key makes of every row.
    struct Decoded {
        std::optional<DbManager::Record> record;
        bool readable = false;
    };
    // The counts of a collection's metadata: the rows the rule keeps and, among them, the
    // distinct identities as stored (with encryption every stored identity differs).
    struct Count {
        unsigned long long faceprints = 0;
        std::unordered_set<std::string> identities;
    };

    // `crypto` (null: no encryption) stays owned by the store and outlives the codec.
    // `compressed` is the store's own setting, which decides for a collection without a
    // template yet.
    StoredRecord(std::shared_ptr<spdlog::logger> logger, const Util::Cryptography::TemplateCrypto* crypto,
                 bool compressed);

    // The collection `name` with the stored `metadata`, as rows are read for it.
    Collection collection(std::string name, const DbManager::CollectionMetadataInternal& metadata) const;

    bool encrypted() const { return m_crypto != nullptr; }
    // The bytes a field of `clearBytes` takes in a row: an encrypted field carries its IV first.
    static std::size_t storedBytes(std::size_t clearBytes, bool encrypted);
    Encoded encode(const std::vector<float>& feature_vector, const std::string& identity) const;
    Decoded decode(const Collection& collection, std::string UUID, Bytes identity, Bytes feature_vector) const;
    // The identity of a row the rule keeps.
    std::optional<std::string> decodeIdentity(const Collection& collection, std::string UUID, Bytes identity,
                                              Bytes feature_vector) const;
    void count(const Collection& collection, std::string UUID, Bytes identity, Bytes feature_vector,
               Count& count) const;

private:
    void skip(const Collection& collection, const std::string& UUID, const std::string& reason) const;

    std::shared_ptr<spdlog::logger> m_logger;
    const Util::Cryptography::TemplateCrypto* m_crypto;
    bool m_compressed;
};

}  // namespace Kestrova
