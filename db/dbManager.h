#pragma once
// The store behind the gallery: keeps collections of enrolled Faceprints somewhere (an
// SQLite file, a PostgreSQL database, or nowhere) and hands them to the gallery as
// Records with the collection's metadata. Also the services every store and the facade
// share: UUIDs, the text form of ModelOptions and the JSON form of a Faceprint.
//
// Thread-safety: the static services are pure and may run anywhere. The operations are
// called by the gallery, which serialises them; a store shared with a background thread
// guards itself.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <spdlog/logger.h>

#include "types/configuration_options.h"
#include "types/enums.h"
#include "types/faceprint.h"

namespace Kestrova {

namespace Util::Cryptography {
class TemplateCrypto;
}

class RemoteChangeTarget;

class DbManager {
public:
    // One enrolled Faceprint as the gallery holds it in memory, always in clear.
    struct Record {
        Record(const std::vector<float>& feature_vector, const std::string& identity, const std::string& UUID);
        Record(std::vector<float>&& feature_vector, std::string&& identity, std::string&& UUID) noexcept;

        std::vector<float> feature_vector;
        std::string identity;
        std::string UUID;
    };

    // The template description of one collection; template_size 0 means no template yet.
    struct CollectionMetadataInternal {
        uint32_t template_size = 0;  // 32-bit slots per feature vector
        std::string model_name;
        ModelOptions model_options;
        bool encryption = false;
    };

    // Throws when encryption is enabled without a key.
    DbManager(std::shared_ptr<spdlog::logger> logger, ConfigurationOptions options);
    virtual ~DbManager();
    DbManager(const DbManager&) = delete;
    DbManager& operator=(const DbManager&) = delete;

    // Each operation answers false for a failure it has logged; misuse and corrupt
    // stored data throw std::runtime_error.
    virtual bool getDatabaseConnectionString(std::string& connection_string) = 0;
    virtual bool getCollectionIdentities(const std::string& collection_name,
                                         std::unordered_multimap<std::string, std::string>& identities) = 0;
    virtual bool getCollectionMetadata(const std::string& collection_name, CollectionMetadata& metadata) = 0;
    virtual bool getCollectionNames(std::vector<std::string>& collection_names) = 0;
    virtual bool createConnection(const std::string& connection_string) = 0;
    // Resets metadata (but its encryption flag) only when it creates new tables.
    virtual bool createCollection(CollectionMetadataInternal& metadata, const std::string& collection_name) = 0;
    // Appends to records and makes the collection current.
    virtual bool loadCollection(std::vector<Record>& records, CollectionMetadataInternal& metadata,
                                const std::string& collection_name) = 0;
    virtual bool deleteCollection(const std::string& collection_name) = 0;
    virtual bool enrollIdentity(const Faceprint& faceprint, const std::string& identity, std::string& UUID) = 0;
    virtual bool removeByUUID(const std::string& UUID) = 0;
    virtual bool removeByIdentity(const std::string& identity) = 0;
    virtual bool writeCollectionMetadata(const CollectionMetadataInternal& metadata) = 0;
    virtual bool isInitialized() = 0;
    virtual bool isCollectionInitialized() = 0;
    // Tells the store which gallery its change notifications update (nullptr: the gallery
    // is going away); only stores with notifications care.
    virtual void registerMatcher(RemoteChangeTarget* gallery);
    // Makes `metadata` the current collection's metadata unless the store already holds
    // one, which then replaces `metadata`: one atomic step, so that of several processes
    // racing for a collection's first template exactly one fixes it. A store that shares
    // nothing just writes it.
    virtual bool fixCollectionMetadata(CollectionMetadataInternal& metadata);
    // Whether the store can take this enrolment at all, asked before anything is written (a
    // collection's first metadata included); the store logs why it cannot. A store with no
    // limit of its own takes every one.
    virtual bool acceptsEnrolment(const Faceprint& faceprint, const std::string& identity);
    // How log lines name the database of `connection_string`: by default the string itself
    // (an SQLite file path); a store whose strings may carry secrets names less.
    virtual std::string databaseName(const std::string& connection_string) const;

    static constexpr std::size_t kUuidLength = 36;  // the text of a UUID: 32 hex digits and 4 hyphens
    static std::string generateUUID();
    // True for names ending in "_metadata" (case-sensitive), "_metadata" itself included.
    static bool isMetadataTable(const std::string& table_name);
    // The rule the stores with tables share. A name is a collection when its table exists
    // and is not the metadata table of another collection (`tableExists` asks the store).
    static bool namesCollection(const std::string& name, const std::function<bool(const std::string&)>& tableExists);
    // A new collection may not take a table of another one: throws std::invalid_argument
    // when `takenBy` names an existing table for the collection's table or its metadata
    // table ("" for none); `store` and `note` complete the message.
    static void refuseTakenTables(const std::string& name, const std::string& store, const std::string& note,
                                  const std::function<std::string(const std::string&)>& takenBy);
    static std::string stringifyModelOptions(const ModelOptions& options);
    static ModelOptions destringifyModelOptions(const std::string& text);
    static std::string faceprintToJson(const Faceprint& faceprint);
    // Malformed text throws the parser's error; a non-object or a missing member gives FAILED.
    static ErrorCode jsonToFaceprint(const std::string& json_string, Faceprint& faceprint);

protected:
    // The suffix that names a collection's metadata table after the collection's table.
    static constexpr char kMetadataSuffix[] = "_metadata";
    static constexpr std::size_t kMetadataSuffixLength = sizeof(kMetadataSuffix) - 1;

    // The indexes removal by UUID and by identity selects its rows through (without them
    // every DELETE scanned the table), named after the collection as its metadata table
    // is. The suffixes are no longer than the metadata table's, so an index name fits
    // wherever the collection's names fit.
    struct RemovalIndex {
        const char* suffix;
        const char* column;
    };
    static constexpr RemovalIndex kRemovalIndexes[] = {{"_uuid_ix", "uuid"}, {"_ident_ix", "identity"}};

    // Throws when the collection's stored encryption flag is not the one this store was
    // configured with (a collection without a template has none yet).
    void refuseOtherEncryption(const CollectionMetadataInternal& metadata) const;

    // The part of getCollectionMetadata the file and server stores share: a collection whose
    // stored metadata has no template size yet has no metadata (warn, true, `metadata`
    // untouched); otherwise `metadata` takes the stored values and the counts.
    bool describeCollection(const std::string& collection_name, const CollectionMetadataInternal& stored,
                            CollectionMetadata& metadata);
    // The counts of a collection table, of the rows the stored-record codec keeps (`stored`
    // gives the template size they must have); stores that keep tables override it.
    virtual bool countRecords(const std::string& table, const CollectionMetadataInternal& stored,
                              unsigned long long& identities, unsigned long long& faceprints);

    std::shared_ptr<spdlog::logger> m_logger;
    ConfigurationOptions m_options;
    std::unique_ptr<Util::Cryptography::TemplateCrypto> m_templateCrypto;  // only with encryption enabled
};

}  // namespace Kestrova
