/*
 * Implements the store on one SQLite connection. Each operation builds SQL from a quoted table
 * name plus bound values and runs it through the local Statement wrapper. Most failures are
 * reported as false; a missing connection, a clashing or NUL-bearing name and corrupt metadata
 * throw. Enrolment, removal and metadata access on the loaded collection use the table names that
 * loadCollection sets, and loadCollection, deleteCollection and createConnection clear them.
 * Changes spanning tables, and the first metadata write, run inside a Transaction that rolls back
 * unless committed. Row reads go through readRows, which hands each row to a callback that decodes
 * it through the stored-record codec.
 */
#include "db/sqliteDbManager.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "db/record_reader.h"

namespace Kestrova {
namespace {

// Set on each new connection, so a statement that meets another process's lock retries for up to
// 2000 ms before failing as busy.
constexpr int kBusyTimeoutMs = 2000;          // lock waits on a file shared with other processes

// Appended directly after the quoted table name in CREATE TABLE; readRows and enrollIdentity rely
// on the uuid, identity, sdk_version and template columns named here.
const std::string kCollectionColumns =
    "( id                INTEGER PRIMARY KEY         ,uuid              TEXT                NOT NULL,identity          "
    "TEXT                NOT NULL,sdk_version       TEXT                NOT NULL,template          BLOB                "
    "NOT NULL)";
const std::string kMetadataColumns =
    "( id                INTEGER PRIMARY KEY         ,template_size     INTEGER             NOT NULL,model_name        "
    "TEXT                NOT NULL,model_options     TEXT                NOT NULL,encryption        INTEGER             "
    "NOT NULL)";

// The C interfaces take names as NUL-terminated strings and would silently cut them.
void refuseNulByte(const std::string& name)
{
    if (name.find('\0') != std::string::npos) {
        throw std::invalid_argument("Collection names cannot contain a NUL character");
    }
}

// The one way a table name enters SQL: a quoted identifier, embedded quotes doubled.
std::string quoteIdentifier(const std::string& name)
{
    // Checked here too, so every statement built from a name throws on an embedded NUL.
    refuseNulByte(name);
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c;
        // Doubling keeps a quote inside the identifier: a"b becomes "a""b", so a name can never
        // end the quoted identifier early.
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

// A prepared statement, finalised on every path. finalize() reports the error of the
// last step, so callers that read rows learn whether stepping stopped early.
class Statement {
public:
    Statement(sqlite3* connection, const std::string& sql)
    {
        sqlite3_stmt* handle = nullptr;
        // The explicit byte length makes SQLite read exactly the string; on failure the handle may
        // still be set, and finalising it, even when null, is harmless.
        if (sqlite3_prepare_v2(connection, sql.c_str(), static_cast<int>(sql.size()), &handle, nullptr) == SQLITE_OK) {
            m_handle.reset(handle);
        } else {
            sqlite3_finalize(handle);
        }
    }

    bool prepared() const { return m_handle != nullptr; }
    sqlite3_stmt* get() const { return m_handle.get(); }

    bool bindText(int index, const void* data, std::size_t length)
    {
        // A length above INT_MAX makes the bind fail instead of being cut by the cast;
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer need only live
        // until the call returns.
        return length <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
               sqlite3_bind_text(get(), index, static_cast<const char*>(data), static_cast<int>(length),
                                 SQLITE_TRANSIENT) == SQLITE_OK;
    }
    bool bindText(int index, const std::string& text) { return bindText(index, text.data(), text.size()); }
    bool bindBlob(int index, const void* data, std::size_t length)
    {
        // Same length limit and copying as bindText.
        return length <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
               sqlite3_bind_blob(get(), index, data, static_cast<int>(length), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    bool bindInt64(int index, int64_t value) { return sqlite3_bind_int64(get(), index, value) == SQLITE_OK; }

    int step() { return sqlite3_step(get()); }
    // Releasing first leaves the member empty, so the destructor does not finalise the handle a
    // second time.
    bool finalize() { return sqlite3_finalize(m_handle.release()) == SQLITE_OK; }

    // Column bytes with their exact length; a NULL column gives an empty string.
    std::string text(int column) const
    {
        // The text is fetched before its byte count, the order in which SQLite's count describes
        // the returned text; the explicit length keeps embedded NUL bytes.
        const auto* data = sqlite3_column_text(get(), column);
        const int length = sqlite3_column_bytes(get(), column);
        return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data),
                                                             static_cast<std::size_t>(length));
    }
    const uint8_t* blob(int column, std::size_t& length) const
    {
        // The pointer belongs to SQLite and stays valid only until the next step or finalize; a
        // NULL or zero-length blob yields null with length 0.
        const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(get(), column));
        length = data == nullptr ? 0 : static_cast<std::size_t>(sqlite3_column_bytes(get(), column));
        return data;
    }
    int64_t int64(int column) const { return sqlite3_column_int64(get(), column); }

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
    };
    std::unique_ptr<sqlite3_stmt, Finalizer> m_handle;
};

// Runs one statement that returns no rows and binds nothing.
bool execute(sqlite3* connection, const std::string& sql)
{
    return sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Statements that take effect together or not at all, under the write lock from the start:
// the two tables of a collection, or a collection's first metadata and the read before it.
class Transaction {
public:
    // BEGIN IMMEDIATE takes the write lock at once, waiting up to the busy timeout; if it fails,
    // m_open is false and the destructor issues nothing.
    explicit Transaction(sqlite3* connection) : m_connection(connection), m_open(execute(connection, "BEGIN IMMEDIATE")) {}
    ~Transaction()
    {
        if (m_open) {
            // Undoes every statement since BEGIN when commit was never reached or failed.
            execute(m_connection, "ROLLBACK");
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool open() const { return m_open; }
    bool commit()
    {
        // A failed COMMIT leaves m_open true, so the destructor still rolls back.
        m_open = !execute(m_connection, "COMMIT");
        return !m_open;
    }

private:
    sqlite3* m_connection;
    bool m_open;
};

}  // namespace

void SqliteDbManager::ConnectionCloser::operator()(sqlite3* connection) const noexcept
{
    sqlite3_close_v2(connection);
}

SqliteDbManager::SqliteDbManager(std::shared_ptr<spdlog::logger> logger, const ConfigurationOptions& options)
    : DbManager(std::move(logger), options),
      m_storedRecord(m_logger, m_templateCrypto.get(), m_options.fr_vector_compression)
{
}

SqliteDbManager::~SqliteDbManager() = default;

bool SqliteDbManager::isInitialized()
{
    return m_connection != nullptr;
}

bool SqliteDbManager::isCollectionInitialized()
{
    return !m_currentCollectionName.empty();
}

bool SqliteDbManager::getDatabaseConnectionString(std::string& connection_string)
{
    if (m_connectionString.empty()) {
        return false;
    }
    connection_string = m_connectionString;
    return true;
}

void SqliteDbManager::setCurrentCollection(const std::string& collection_name)
{
    m_currentCollectionName = collection_name;
    m_currentMetadataTableName = collection_name + kMetadataSuffix;
}

void SqliteDbManager::clearCurrentCollection()
{
    m_currentCollectionName.clear();
    m_currentMetadataTableName.clear();
}

bool SqliteDbManager::createConnection(const std::string& path)
{
    // All state is reset before anything can fail, so a failed call leaves no connection and no
    // current collection rather than the previous ones.
    m_connectionString.clear();
    clearCurrentCollection();
    m_connection.reset();
    if (path.find('\0') != std::string::npos) {
        return false;  // the library would open a different, shorter path
    }
    sqlite3* handle = nullptr;
    const int opened = sqlite3_open(path.c_str(), &handle);
    // The library returns a handle even when opening fails; own it before checking.
    std::unique_ptr<sqlite3, ConnectionCloser> connection(handle);
    // A busy-timeout failure also discards the new connection; the local owner closes it on
    // return.
    if (opened != SQLITE_OK || sqlite3_busy_timeout(connection.get(), kBusyTimeoutMs) != SQLITE_OK) {
        return false;
    }
    m_connection = std::move(connection);
    m_connectionString = path;
    return true;
}

bool SqliteDbManager::getCollectionNames(std::vector<std::string>& collection_names)
{
    if (!isInitialized()) {
        throw std::runtime_error("Error, must connect to database before calling getCollectionNames");
    }
    // Lists every table and keeps those not recognised as metadata tables; names are appended to
    // whatever the vector already holds.
    Statement statement(m_connection.get(), "SELECT name FROM sqlite_master WHERE type='table';");
    if (!statement.prepared()) {
        return false;
    }
    while (statement.step() == SQLITE_ROW) {
        std::string name = statement.text(0);
        if (!isMetadataTable(name)) {
            collection_names.push_back(std::move(name));
        }
    }
    return statement.finalize();
}

bool SqliteDbManager::countRecords(const std::string& table, const CollectionMetadataInternal& stored,
                                   unsigned long long& identities, unsigned long long& faceprints)
{
    StoredRecord::Count count;
    const StoredRecord::Collection collection = m_storedRecord.collection(table, stored);
    // The codec accumulates into count row by row; identities becomes the size of its identities
    // member and faceprints its running total.
    if (!readRows(table, [&](std::string UUID, StoredRecord::Bytes identity, StoredRecord::Bytes featureVector) {
            m_storedRecord.count(collection, std::move(UUID), identity, featureVector, count);
        })) {
        return false;
    }
    identities = count.identities.size();
    faceprints = count.faceprints;
    return true;
}

bool SqliteDbManager::rowCount(const std::string& table, unsigned long long& count)
{
    Statement statement(m_connection.get(), "select count(*) from " + quoteIdentifier(table));
    if (!statement.prepared()) {
        return false;
    }
    // count(*) yields exactly one row; count is left untouched only when stepping fails.
    while (statement.step() == SQLITE_ROW) {
        count = static_cast<unsigned long long>(statement.int64(0));
    }
    return statement.finalize();
}

bool SqliteDbManager::readRows(const std::string& table, const RowReader& read)
{
    Statement statement(m_connection.get(), "SELECT uuid, identity, template FROM " + quoteIdentifier(table));
    if (!statement.prepared()) {
        return false;
    }
    // A step error ends the loop just as the last row does; finalize then reports it, so a read
    // cut short returns false.
    while (statement.step() == SQLITE_ROW) {
        StoredRecord::Bytes identity;
        // identity and template point into SQLite's row memory, which is valid only until the next
        // step, so `read` must copy whatever it keeps.
        identity.data = statement.blob(1, identity.size);
        StoredRecord::Bytes featureVector;
        featureVector.data = statement.blob(2, featureVector.size);
        read(statement.text(0), identity, featureVector);
    }
    return statement.finalize();
}

bool SqliteDbManager::dropTable(const std::string& table)
{
    return execute(m_connection.get(), "DROP TABLE " + quoteIdentifier(table));
}

bool SqliteDbManager::createCollectionTable(const std::string& name)
{
    return execute(m_connection.get(), "CREATE TABLE " + quoteIdentifier(name) + kCollectionColumns);
}

bool SqliteDbManager::createCollectionMetaTable(const std::string& meta_name)
{
    return execute(m_connection.get(), "CREATE TABLE " + quoteIdentifier(meta_name) + kMetadataColumns);
}

bool SqliteDbManager::createRemovalIndexes(const std::string& name)
{
    bool created = true;
    // Creation stops at the first failure; IF NOT EXISTS makes the call repeatable on a collection
    // that is already indexed.
    for (const RemovalIndex& index : kRemovalIndexes) {
        created = created && execute(m_connection.get(), "CREATE INDEX IF NOT EXISTS " +
                                                             quoteIdentifier(name + index.suffix) + " ON " +
                                                             quoteIdentifier(name) + " (" + index.column + ")");
    }
    return created;
}

bool SqliteDbManager::tablesNamedLike(const std::string& table, std::vector<std::string>& names)
{
    // SQLite matches table names ignoring ASCII letter case, as NOCASE compares.
    Statement statement(m_connection.get(),
                        "SELECT name FROM sqlite_master WHERE type='table' AND name=? COLLATE NOCASE");
    // The name is bound rather than spliced into the SQL, so every character of it is matched
    // literally.
    if (!statement.prepared() || !statement.bindText(1, table)) {
        return false;
    }
    while (statement.step() == SQLITE_ROW) {
        names.push_back(statement.text(0));
    }
    return statement.finalize();
}

bool SqliteDbManager::tableExists(const std::string& table)
{
    std::vector<std::string> names;
    // Requires an exact match among the case-insensitive hits: with a table Faces, asking for
    // faces finds Faces in the query but returns false.
    return tablesNamedLike(table, names) && std::find(names.begin(), names.end(), table) != names.end();
}

bool SqliteDbManager::doesCollectionExist(const std::string& table)
{
    // An embedded NUL throws before any query runs.
    refuseNulByte(table);
    return namesCollection(table, [this](const std::string& name) { return tableExists(name); });
}

void SqliteDbManager::refuseSharedTables(const std::string& collection_name)
{
    // The lambda yields the first table SQLite would take for the name, or an empty string when
    // there is none or the query fails.
    refuseTakenTables(collection_name, "SQLite", " (table names ignore letter case)", [this](const std::string& table) {
        std::vector<std::string> names;
        return tablesNamedLike(table, names) && !names.empty() ? names.front() : std::string();
    });
}

bool SqliteDbManager::doesEncryptionColExist(const std::string& meta_name, bool& exists)
{
    Statement statement(m_connection.get(),
                        "SELECT COUNT(*) AS CNTREC FROM pragma_table_info(?) WHERE name='encryption'");
    if (!statement.prepared() || !statement.bindText(1, meta_name)) {
        return false;
    }
    while (statement.step() == SQLITE_ROW) {
        exists = statement.int64(0) != 0;
    }
    statement.finalize();
    return true;
}

bool SqliteDbManager::loadCollectionMetadata(const std::string& meta_name, CollectionMetadataInternal& metadata)
{
    // Reset first, so a table without rows, or one lacking the encryption column, yields
    // default-constructed fields.
    metadata = CollectionMetadataInternal{};
    bool hasEncryption = false;
    if (!doesEncryptionColExist(meta_name, hasEncryption)) {
        return false;
    }
    // Column 3 is selected, and later read, only when hasEncryption is set.
    const std::string columns = hasEncryption ? "model_name, model_options, template_size, encryption"
                                              : "model_name, model_options, template_size";
    Statement statement(m_connection.get(), "SELECT " + columns + " FROM " + quoteIdentifier(meta_name) + " ORDER BY id");
    if (!statement.prepared()) {
        return false;
    }
    // With several rows in id order, each later row overwrites the name, options and size, but
    // encryption stays true once set: rows holding 1 then 0 give true.
    while (statement.step() == SQLITE_ROW) {
        metadata.model_name = statement.text(0);
        metadata.model_options = destringifyModelOptions(statement.text(1));
        const int64_t size = statement.int64(2);
        // The accepted range is 0 to 4294967295; any other stored size throws instead of being cut
        // by the cast.
        if (size < 0 || size > std::numeric_limits<uint32_t>::max()) {
            throw std::runtime_error("Corrupt collection metadata: template size " + std::to_string(size));
        }
        metadata.template_size = static_cast<uint32_t>(size);
        if (hasEncryption && statement.int64(3) == 1) {
            metadata.encryption = true;
        }
    }
    return statement.finalize();
}

bool SqliteDbManager::loadCollectionMetadata(CollectionMetadataInternal& metadata)
{
    // Uses the current collection's metadata table, so setCurrentCollection must have run.
    return loadCollectionMetadata(m_currentMetadataTableName, metadata);
}

bool SqliteDbManager::fixCollectionMetadata(CollectionMetadataInternal& metadata)
{
    // Read and written under the write lock: a process racing for the same collection's
    // first template either writes before this read or reads what was written here.
    Transaction transaction(m_connection.get());
    CollectionMetadataInternal stored;
    if (!transaction.open() || !loadCollectionMetadata(stored)) {
        return false;
    }
    // A nonzero size means a writer stored metadata first, and that copy replaces the caller's.
    // Returning without commit lets the destructor roll back the transaction, which has written
    // nothing.
    if (stored.template_size != 0) {
        metadata = std::move(stored);
        return true;
    }
    // Zero means no template yet: the caller's metadata becomes the stored row, committed under
    // the same lock as the read.
    return writeCollectionMetadata(metadata) && transaction.commit();
}

bool SqliteDbManager::writeCollectionMetadata(const CollectionMetadataInternal& metadata)
{
    Statement statement(m_connection.get(), "INSERT INTO " + quoteIdentifier(m_currentMetadataTableName) +
                                                " (template_size, model_name, model_options, encryption) VALUES (?, ?, ?, ?)");
    // Every bind must succeed. The options are serialised to text, and encryption is stored as 0
    // or 1, the value loadCollectionMetadata compares with 1.
    if (!statement.prepared() || !statement.bindInt64(1, metadata.template_size) ||
        !statement.bindText(2, metadata.model_name) ||
        !statement.bindText(3, stringifyModelOptions(metadata.model_options)) ||
        !statement.bindInt64(4, metadata.encryption ? 1 : 0)) {
        return false;
    }
    // Finalize runs only after the step reports SQLITE_DONE.
    return statement.step() == SQLITE_DONE && statement.finalize();
}

bool SqliteDbManager::createCollection(CollectionMetadataInternal& metadata, const std::string& collection_name)
{
    // An existing collection is left as it is, and the metadata argument is not touched.
    if (doesCollectionExist(collection_name)) {
        return true;
    }
    // Throws when the name would land on an existing table, such as one differing only in ASCII
    // letter case.
    refuseSharedTables(collection_name);
    // A template size of 0 marks metadata that is not yet fixed; fixCollectionMetadata stores the
    // real values once that size is nonzero.
    metadata.template_size = 0;
    metadata.model_name.clear();
    metadata.model_options.fr_vector_compression = false;
    Transaction transaction(m_connection.get());
    // Both tables and the indexes are created in one transaction, so a failure at any step leaves
    // none of them behind.
    return transaction.open() && createCollectionTable(collection_name) &&
           createCollectionMetaTable(collection_name + kMetadataSuffix) && createRemovalIndexes(collection_name) &&
           transaction.commit();
}

bool SqliteDbManager::loadCollection(std::vector<Record>& records, CollectionMetadataInternal& metadata,
                                     const std::string& collection_name)
{
    // Whatever happens below, the collection loaded before is no longer current.
    clearCurrentCollection();
    // A missing collection returns false with nothing current, since the clear above has already
    // run.
    if (!doesCollectionExist(collection_name)) {
        m_logger->warn("Cannot load collection. Collection \"" + collection_name + "\" does not exist!");
        return false;
    }
    // Set before reading, because loadCollectionMetadata and loadCollectionData read the current
    // table names.
    setCurrentCollection(collection_name);
    // A collection that failed to load must not stay current, or a later enrolment would
    // write into it while the gallery reports nothing loaded.
    struct ClearUnlessLoaded {
        SqliteDbManager& store;
        bool loaded = false;
        ~ClearUnlessLoaded()
        {
            if (!loaded) {
                store.clearCurrentCollection();
            }
        }
    } guard{*this};

    if (!loadCollectionMetadata(metadata)) {
        return false;
    }
    // Runs before any row is read; if it throws, the guard still clears the current collection.
    refuseOtherEncryption(metadata);
    // Records appended before a failure remain in the caller's vector.
    if (!loadCollectionData(records, metadata)) {
        return false;
    }
    // A collection made before the indexes gains them; one in a file this process may not
    // write still loads, and only its removals go slower.
    if (!createRemovalIndexes(collection_name)) {
        m_logger->warn("Cannot index collection \"" + collection_name + "\" for removal: " +
                       sqlite3_errmsg(m_connection.get()));
    }
    guard.loaded = true;
    return true;
}

bool SqliteDbManager::loadCollectionData(std::vector<Record>& records, const CollectionMetadataInternal& metadata)
{
    unsigned long long count = 0;
    // Counts every row, including those the codec later skips; the figure only sizes the
    // reservation and the progress total.
    if (!rowCount(m_currentCollectionName, count)) {
        return false;
    }
    RecordReader reader(m_storedRecord, m_logger, m_storedRecord.collection(m_currentCollectionName, metadata), count,
                        records);
    if (!readRows(m_currentCollectionName, [&reader](std::string UUID, StoredRecord::Bytes identity,
                                                     StoredRecord::Bytes featureVector) {
            reader.add(std::move(UUID), identity, featureVector);
        })) {
        return false;
    }
    // May throw after the rows have been appended; the exception passes up through loadCollection,
    // whose guard then clears the current collection.
    reader.finish();
    return true;
}

bool SqliteDbManager::deleteCollection(const std::string& collection_name)
{
    if (!doesCollectionExist(collection_name)) {
        m_logger->warn("Cannot delete collection. Collection \"" + collection_name + "\" does not exist!");
        return false;
    }
    // Forgetting the collection first means enrolments and removals no longer aim at tables about
    // to be dropped.
    if (collection_name == m_currentCollectionName) {
        clearCurrentCollection();
    }
    Transaction transaction(m_connection.get());
    // Both tables drop together or, on any failure, neither does; SQLite removes the collection
    // table's indexes along with it.
    return transaction.open() && dropTable(collection_name) && dropTable(collection_name + kMetadataSuffix) &&
           transaction.commit();
}

bool SqliteDbManager::enrollIdentity(const Faceprint& faceprint, const std::string& identity, std::string& UUID)
{
    // Generated before anything can fail, so the output holds a fresh UUID even when false is
    // returned.
    UUID = generateUUID();
    Statement statement(m_connection.get(), "INSERT INTO " + quoteIdentifier(m_currentCollectionName) +
                                                " (uuid, identity, sdk_version, template) VALUES (?, ?, ?, ?)");
    if (!statement.prepared() || !statement.bindText(1, UUID) || !statement.bindText(3, faceprint.sdk_version)) {
        return false;
    }
    // The codec encodes the identity and feature vector together; the identity is bound as text
    // with its exact byte length, the template as a blob.
    const StoredRecord::Encoded encoded = m_storedRecord.encode(faceprint.feature_vector, identity);
    const StoredRecord::Bytes identityBytes = encoded.identityBytes();
    const StoredRecord::Bytes templateBytes = encoded.featureVectorBytes();
    return statement.bindText(2, identityBytes.data, identityBytes.size) &&
           statement.bindBlob(4, templateBytes.data, templateBytes.size) && statement.step() == SQLITE_DONE &&
           statement.finalize();
}

bool SqliteDbManager::removeByUUID(const std::string& UUID)
{
    // A UUID that matches no row still steps to SQLITE_DONE, so removing an absent record returns
    // true.
    Statement statement(m_connection.get(), "DELETE FROM " + quoteIdentifier(m_currentCollectionName) + " WHERE uuid=?");
    return statement.prepared() && statement.bindText(1, UUID) && statement.step() == SQLITE_DONE &&
           statement.finalize();
}

bool SqliteDbManager::removeByIdentity(const std::string& identity)
{
    // Refused whenever template crypto is configured, before any SQL runs.
    if (m_templateCrypto) {
        throw std::runtime_error("Cannot use SqliteDbManager::removeByIdentity function with encrypted database, must "
                                 "call SqliteDbManager::removeByUUID instead");
    }
    Statement statement(m_connection.get(),
                        "DELETE FROM " + quoteIdentifier(m_currentCollectionName) + " WHERE identity=?");
    // Deletes every row whose stored identity equals the argument byte for byte; zero matches
    // still return true.
    return statement.prepared() && statement.bindText(1, identity) && statement.step() == SQLITE_DONE &&
           statement.finalize();
}

bool SqliteDbManager::getCollectionMetadata(const std::string& collection_name, CollectionMetadata& metadata)
{
    if (!isInitialized()) {
        throw std::runtime_error("Error, must connect to database before calling getCollectionNames");
    }
    if (!doesCollectionExist(collection_name)) {
        m_logger->warn("Cannot read collection metadata. Collection \"" + collection_name + "\" does not exist!");
        return false;
    }
    CollectionMetadataInternal stored;
    // Reads the named collection's metadata table directly, leaving the current collection
    // unchanged.
    if (!loadCollectionMetadata(collection_name + kMetadataSuffix, stored)) {
        return false;
    }
    return describeCollection(collection_name, stored, metadata);
}

bool SqliteDbManager::getCollectionIdentities(const std::string& collection_name,
                                              std::unordered_multimap<std::string, std::string>& identities)
{
    if (!isInitialized()) {
        throw std::runtime_error("Error, must connect to database before calling getCollectionIdentities");
    }
    if (!doesCollectionExist(collection_name)) {
        m_logger->warn("Cannot get identities. Collection \"" + collection_name + "\" does not exist!");
        return false;
    }
    CollectionMetadataInternal stored;
    unsigned long long count = 0;
    // The row count only reserves map capacity; results are added to whatever identities already
    // holds.
    if (!loadCollectionMetadata(collection_name + kMetadataSuffix, stored) || !rowCount(collection_name, count)) {
        return false;
    }
    identities.reserve(identities.size() + count);
    const StoredRecord::Collection collection = m_storedRecord.collection(collection_name, stored);
    return readRows(collection_name, [&](std::string UUID, StoredRecord::Bytes identity,
                                         StoredRecord::Bytes featureVector) {
        // Rows whose identity the codec cannot decode are left out, so the map can hold fewer
        // entries than the table has rows. Each entry maps an identity to a UUID, and an identity
        // may repeat.
        std::optional<std::string> clear = m_storedRecord.decodeIdentity(collection, UUID, identity, featureVector);
        if (clear) {
            identities.emplace(std::move(*clear), std::move(UUID));
        }
    });
}

}  // namespace Kestrova
