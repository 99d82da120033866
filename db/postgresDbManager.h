#pragma once
// The PostgreSQL store: every collection in one database of a server, per collection a
// table of templates named like the collection and a metadata table with the suffix
// "_metadata", both in the schema public. The database is created through template1 on
// first connection. Enrolments and removals are announced on the collection's channel;
// a notification thread applies other processes' changes to this process's gallery after
// checking each against the collection table. The thread also keeps the gallery in step
// when its connection is lost (it reconnects and reloads) and when the collection's table
// is replaced or dropped by another process (it reloads or unloads it). Rows are written
// and read through the stored-record codec; the notification side is in
// postgres_notifications.cpp.
//
// Names enter SQL as quoted identifiers, names compared as values as escaped literals, and
// every other value as a bound parameter. The connection string may carry a password: it
// is kept for reconnection but never logged or put into a message.
//
// Thread-safety: the caller's thread (through the gallery) and the notification thread
// share the connection; every use of it, and of the receiver, the changes it received and
// the current collection, happens under m_storeMutex (not recursive: each step takes it
// for its own work only). The thread itself, and the changes it hands to the gallery,
// belong to m_feed.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <pqxx/pqxx>

#include "db/dbManager.h"
#include "db/postgres_change_feed.h"
#include "db/remote_change.h"
#include "db/stored_record.h"
#include "db/pqxx_compat.h"

namespace Kestrova {

namespace Util {
class TimerKiller;
}
class KestrovaNotificationReceiver;

class PostgresDbManager : public DbManager, private PostgresChangeFeed::Source, private RemoteChangeSink {
public:
    // Prepared statement names; the first three are also the words of notification payloads.
    static constexpr const char* kInsertTemplate = RemoteChange::kInsertTemplate;
    static constexpr const char* kDeleteByUuid = RemoteChange::kDeleteByUuid;
    static constexpr const char* kDeleteByIdentity = RemoteChange::kDeleteByIdentity;
    static constexpr const char* kUpdateMetadata = "update_metadata";

    PostgresDbManager(std::shared_ptr<spdlog::logger> logger, const ConfigurationOptions& options);
    ~PostgresDbManager() override;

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
    // nullptr means the gallery is going away: the notification thread is stopped first.
    void registerMatcher(RemoteChangeTarget* gallery) override;
    bool fixCollectionMetadata(CollectionMetadataInternal& metadata) override;
    // False, with an error line naming the longest identity that fits, when the enrolment's
    // change notification would pass the server's payload limit (postgres_notifications.cpp).
    bool acceptsEnrolment(const Faceprint& faceprint, const std::string& identity) override;
    // Its dbname alone: the rest may hold a password.
    std::string databaseName(const std::string& connection_string) const override;

    // The database libpq connects to for a "key=value key=value" string, as libpq reads it
    // (db/connection_string.h); throws for a malformed string or a missing dbname, showing
    // none of its text. The store creates, names and connects to this database alone.
    static std::string parseConnectionString(const std::string& text);
    static bool hasUppercase(const std::string& text);

    bool doesCollectionExist(const std::string& name);
    bool checkEncryptedSupported(const std::string& table, bool& currentLayout);
    bool doesEncryptionColExist(const std::string& metaTable, bool& exists);
    bool countRecords(const std::string& table, const CollectionMetadataInternal& stored,
                      unsigned long long& identities, unsigned long long& faceprints) override;
    bool prepareStatements(bool currentLayout);
    bool loadCollectionMetadata(const std::string& metaTable, CollectionMetadataInternal& metadata,
                                bool currentLayout);
    bool loadCollection(std::vector<Record>& records, CollectionMetadataInternal& metadata, bool currentLayout);

    // The notification machinery (postgres_notifications.cpp).
    std::string getFingerprint() const;
    void launchNotificationHandler();

private:
    using Drift = PostgresChangeFeed::Drift;
    struct LiveStores;

    static LiveStores& liveStores();
    static void shutDownLiveStores();
    // Stops the notification thread and closes the connection; the store stays unconnected.
    void shutDown() noexcept;

    pqxx::connection& connection(const std::string& operation);
    std::string table(const std::string& name);  // public."name"; under m_storeMutex
    bool nameAllowed(const std::string& name);
    // Connected (else throws naming `operation`) and the collection exists (else warns with
    // `refusal`); then its layout.
    bool existingCollectionLayout(const std::string& name, const char* operation, const char* refusal,
                                  bool& currentLayout);
    void setCurrentCollection(const std::string& name);  // empty: none
    // loadCollection's steps once the old collection is no longer current, and the offset
    // of changes still in flight against what was read (or, after a failure, against nothing).
    bool loadNamedCollection(std::vector<Record>& records, CollectionMetadataInternal& metadata,
                             const std::string& collection_name);
    // Listens on the current collection's channel, then reads it.
    bool readCurrentCollection(std::vector<Record>& records, CollectionMetadataInternal& metadata);
    void listen(const std::string& collection);  // under m_storeMutex
    bool tableExists(const std::string& name);
    // The table's identity in the server (its pg_class OID), "" when there is none.
    std::string tableOid(pqxx::work& work, const std::string& name);
    void settleLoad(std::vector<Record>& records, std::size_t before, bool loaded);
    CollectionMetadataInternal readCollectionMetadata(pqxx::work& work, const std::string& metaTable,
                                                      bool currentLayout);
    void insertMetadata(pqxx::work& work, const CollectionMetadataInternal& metadata);  // under m_storeMutex
    bool dropCollectionTables(const std::string& name);
    bool createCollectionTables(const std::string& name);
    // The indexes removal by UUID and by identity use: made with new tables, and added
    // when a collection made before them is loaded.
    void addRemovalIndexes(pqxx::work& work, const std::string& name);
    void addMissingRemovalIndexes(const std::string& name);
    void prepareOnConnection(bool currentLayout);  // under m_storeMutex
    bool doesDatabaseExist(pqxx::connection& admin, const std::string& name);
    bool createDatabase(pqxx::connection& admin, const std::string& name);
    // The stored bytes of a row's UUID, identity and template.
    class StoredRow {
    public:
        StoredRow(const pqxx::row& row, bool currentLayout);
        StoredRecord::Bytes identity() const { return {m_identity.data(), m_identity.size()}; }
        StoredRecord::Bytes featureVector() const { return {m_featureVector.data(), m_featureVector.size()}; }

        const std::string UUID;

    private:
        std::vector<uint8_t> m_identity;
        std::vector<uint8_t> m_featureVector;
    };
    // One write: the store mutex and one work around `execute`, which runs the prepared
    // statement and returns the payload to announce (empty: none).
    bool runWrite(const std::function<std::string(pqxx::work&)>& execute);
    bool insertTemplate(const Faceprint& faceprint, const std::string& identity, const std::string& uuid);
    void notify(pqxx::work& work, const std::string& payload);
    // RemoteChangeSink, for the receiver: inside a drain, so under m_storeMutex.
    void receive(RemoteChange change) override;
    // PostgresChangeFeed::Source, for the notification thread.
    Drift drain(std::vector<ResolvedChange>& changes) override;
    std::optional<std::vector<std::string>> absentUUIDs(const std::vector<std::string>& uuids) override;
    bool reconnect(Util::TimerKiller& killer) override;
    std::string listenedCollection() override;
    bool readForReload(std::vector<Record>& records, CollectionMetadataInternal& metadata,
                       std::string& loaded) override;
    bool replaceLostConnection(const std::string& connection_string, Util::TimerKiller& killer);
    std::vector<ResolvedChange> resolveRemoteChanges(pqxx::work& work);
    // `columns` of the listened collection's rows whose UUID is among `uuids`; under m_storeMutex.
    pqxx::result rowsWithUUIDs(pqxx::work& work, const std::string& columns, const std::vector<std::string>& uuids);

    StoredRecord m_storedRecord;
    // Before the receiver, which records its errors in it.
    PostgresChangeFeed m_feed{m_logger, *this};
    const std::string m_insertStatement = kInsertTemplate;
    const std::string m_deleteByUuidStatement = kDeleteByUuid;
    const std::string m_deleteByIdentityStatement = kDeleteByIdentity;
    std::unique_ptr<pqxx::connection> m_connection;
    std::unique_ptr<KestrovaNotificationReceiver> m_receiver;
    std::string m_currentCollectionName;
    std::string m_currentMetadataTableName;
    std::string m_fingerprintPrefix;
    bool m_statementsPrepared = false;
    bool m_currentLayout = false;
    std::string m_connectionString;
    const std::string m_updateMetadataStatement = kUpdateMetadata;
    std::mutex m_storeMutex;

    // Under m_storeMutex, written by whoever reads the collection (a load, or the thread's
    // reload): the channel being listened on, its layout, and the identity of the table read.
    std::string m_listeningCollection;
    bool m_listeningLayout = false;
    std::string m_collectionOid;  // of the listened collection's table when it was read
    // What the receiver heard on that channel since the last drain checked it.
    std::vector<RemoteChange> m_received;
};

}  // namespace Kestrova
