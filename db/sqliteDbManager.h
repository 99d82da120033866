#pragma once
// The SQLite store: every collection of the process in one database file, per collection
// a table of templates named like the collection and a table of metadata named like it
// followed by "_metadata". Table names enter SQL only as quoted identifiers, values only
// as bound parameters. Other processes may share the file; SQLite's locking and a 2 s
// busy timeout arbitrate.
//
// Thread-safety: none of its own; the gallery serialises every call.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "db/dbManager.h"
#include "db/stored_record.h"

namespace Kestrova {

class SqliteDbManager : public DbManager {
public:
    SqliteDbManager(std::shared_ptr<spdlog::logger> logger, const ConfigurationOptions& options);
    ~SqliteDbManager() override;

    bool getDatabaseConnectionString(std::string& connection_string) override;
    bool getCollectionIdentities(const std::string& collection_name,
                                 std::unordered_multimap<std::string, std::string>& identities) override;
    bool getCollectionMetadata(const std::string& collection_name, CollectionMetadata& metadata) override;
    bool getCollectionNames(std::vector<std::string>& collection_names) override;
    bool createConnection(const std::string& connection_string) override;
    bool createCollection(CollectionMetadataInternal& metadata, const std::string& collection_name) override;
    bool loadCollection(std::vector<Record>& records, CollectionMetadataInternal& metadata,
                        const std::string& collection_name) override;
    bool deleteCollection(const std::string& collection_name) override;
    bool enrollIdentity(const Faceprint& faceprint, const std::string& identity, std::string& UUID) override;
    bool removeByUUID(const std::string& UUID) override;
    bool removeByIdentity(const std::string& identity) override;
    bool writeCollectionMetadata(const CollectionMetadataInternal& metadata) override;
    bool isInitialized() override;
    bool isCollectionInitialized() override;
    bool fixCollectionMetadata(CollectionMetadataInternal& metadata) override;

    bool countRecords(const std::string& table, const CollectionMetadataInternal& stored,
                      unsigned long long& identities, unsigned long long& faceprints) override;
    bool dropTable(const std::string& table);
    bool createCollectionTable(const std::string& name);
    bool createCollectionMetaTable(const std::string& meta_name);
    // The indexes removal by UUID and by identity use; kept when they exist.
    bool createRemovalIndexes(const std::string& name);
    // Exactly this name (SQLite itself ignores ASCII letter case in table names).
    bool doesCollectionExist(const std::string& table);
    bool doesEncryptionColExist(const std::string& meta_name, bool& exists);
    bool loadCollectionMetadata(const std::string& meta_name, CollectionMetadataInternal& metadata);
    bool loadCollectionMetadata(CollectionMetadataInternal& metadata);
    bool loadCollectionData(std::vector<Record>& records, const CollectionMetadataInternal& metadata);

private:
    struct ConnectionCloser {
        void operator()(sqlite3* connection) const noexcept;
    };

    // The tables SQLite would take for `table`: its name in any ASCII letter case.
    bool tablesNamedLike(const std::string& table, std::vector<std::string>& names);
    bool tableExists(const std::string& table);
    // Throws std::invalid_argument when a table of a new collection would be an existing one.
    void refuseSharedTables(const std::string& collection_name);
    void setCurrentCollection(const std::string& collection_name);
    void clearCurrentCollection();
    bool rowCount(const std::string& table, unsigned long long& count);  // every row, sound or not
    using RowReader = std::function<void(std::string UUID, StoredRecord::Bytes identity,
                                         StoredRecord::Bytes feature_vector)>;
    // Hands every row of the table as stored to `read`.
    bool readRows(const std::string& table, const RowReader& read);

    std::string m_currentCollectionName;
    std::string m_currentMetadataTableName;
    std::unique_ptr<sqlite3, ConnectionCloser> m_connection;
    std::string m_connectionString;
    StoredRecord m_storedRecord;
};

}  // namespace Kestrova
