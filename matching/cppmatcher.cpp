/*
 * Keeps an in-memory gallery of one collection's templates in step with a database store and
 * answers identification searches against it. Store calls run through tryRunDbFunc: on a broken
 * PostgreSQL connection it reconnects and reloads the current collection, or it records the lost
 * connection, which resumeLostConnection then retries at the start of the next public call.
 * m_galleryLock is held shared by searches and readers and exclusively by every change to
 * m_records, m_collectionMetadata or the loaded collection; this object's own writes also hold
 * m_ownWriteGate shared from the store call through the gallery update. The ...ImplLock methods
 * take the gallery lock themselves, for the store registered through registerMatcher for the
 * object's lifetime.
 */
#include "matching/cppmatcher.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <pqxx/except>

#include "db/reconnect.h"
#include "types/recognition_models.h"
#include "util/template_check.h"
#include "util/teams/thread_count.h"

namespace Kestrova {
namespace {

// Upper bound on search threads; searchThreadCount lowers it when fewer workers are available.
constexpr uint32_t kDefaultSearchThreads = 6;
// tryRunDbFunc gives a store call this many tries, reconnecting between them, before reporting the
// connection as intermittent.
constexpr int kMaxDbAttempts = 5;

// A setting, not part of the arithmetic.
const char* const kRocDocumentationAddress = "https://docs.kestrova.com/roc-curves";

using Lock = std::shared_lock<std::shared_timed_mutex>;
using ExclusiveLock = std::unique_lock<std::shared_timed_mutex>;
using OwnWrite = std::shared_lock<std::shared_timed_mutex>;

// No more than the worker threads the networks get: the CPUs the process may run on,
// lowered by OMP_NUM_THREADS.
uint32_t searchThreadCount()
{
    return std::min(kDefaultSearchThreads, Util::workerThreadCount());
}

SearchMode searchModeFor(const ConfigurationOptions& options)
{
    SearchMode mode;
    mode.compressed = options.fr_vector_compression;
    const RecognitionModelEntry* model = findRecognitionModel(options.fr_model);
    // Early stopping is taken from the recognition model only for compressed templates and only
    // when fr_model names a known model; otherwise SearchMode's own default stays.
    if (mode.compressed && model != nullptr) {
        mode.earlyStopping = model->earlyStopping;
    }
    return mode;
}

// Sleeps the whole time even when a signal interrupts the sleep.
void sleepMilliseconds(uint32_t milliseconds)
{
    // Split into seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns.
    timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the unslept time back into remaining, so a retry after EINTR sleeps only
    // what is left; any other error ends the wait.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace

CppMatcher* CppMatcher::getInstance(const ConfigurationOptions& options, std::shared_ptr<spdlog::logger> logger)
{
    // Built once, on the first call, with that call's options and logger; later calls get the same
    // object and their arguments are not used.
    static CppMatcher instance(options, std::move(logger));
    return &instance;
}

// Delegates with no store of its own and the default reconnect rule.
CppMatcher::CppMatcher(const ConfigurationOptions& options, std::shared_ptr<spdlog::logger> logger)
    : CppMatcher(options, std::move(logger), nullptr, kReconnectRule)
{
}

// The search team is sized once here, and every search shares it.
CppMatcher::CppMatcher(const ConfigurationOptions& options, std::shared_ptr<spdlog::logger> logger,
                       std::unique_ptr<DbManager> store, ReconnectRule reconnect)
    : Matcher(options, std::move(logger), std::move(store)), m_cppOptions(options),
      m_searchMode(searchModeFor(options)), m_searchTeam(searchThreadCount()), m_reconnectRule(reconnect)
{
    // Here, not in the base: only now is this object the gallery that changes are applied to.
    m_db->registerMatcher(this);
}

CppMatcher::~CppMatcher()
{
    // A store with a notification thread stops it here, before the records it updates go.
    m_db->registerMatcher(nullptr);
}

// Logs before throwing, so the message is in the log whatever the caller does with the exception.
void CppMatcher::throwMisuse(const std::string& message) const
{
    m_logger->error(message);
    throw std::runtime_error(message);
}

ErrorCode CppMatcher::createDatabaseConnection(const std::string& connection_string,
                                               const std::shared_ptr<spdlog::logger>& caller)
{
    {
        // The caller chooses the connection anew: a lost one is not resumed any more.
        const std::lock_guard<std::mutex> lostLock(m_lostMutex);
        m_lostConnection.reset();
        m_connectionLost = false;
    }
    // The gallery, its name and its metadata are reset before connecting, so no search answers
    // from the previous database even when the new connection fails.
    ExclusiveLock lock(m_galleryLock);
    m_records.clear();
    setCurrentCollectionName(std::string());
    m_collectionMetadata = DbManager::CollectionMetadataInternal{};
    // Read before connecting: only a call that replaces an existing connection can warn about a
    // takeover.
    const bool replacing = m_db->isInitialized();
    if (!m_db->createConnection(connection_string)) {
        return ErrorCode::DATABASE_CONNECTION_ERROR;
    }
    const std::string database = "\"" + m_db->databaseName(connection_string) + "\"";
    // The maker is held weakly: once its logger is gone there is no one to warn, and a caller
    // reconnecting itself is not warned either.
    const std::shared_ptr<spdlog::logger> previousMaker = m_connectionMaker.sdk.lock();
    if (replacing && previousMaker && previousMaker != caller) {
        // Every SDK of the process shares this one gallery: the takeover is otherwise silent.
        caller->warn("The connection to database " + database + " replaces the one another SDK made to database " +
                     m_connectionMaker.database + ": the process has one gallery, so that SDK's collection calls "
                     "now go to database " + database + " as well");
    }
    // Remembered for the next call from another caller, which may then warn about a takeover.
    m_connectionMaker = ConnectionMaker{caller, database};
    return ErrorCode::NO_ERROR;
}

ErrorCode CppMatcher::createCollection(const std::string& collection_name)
{
    // Each public call begins here so that a connection lost in an earlier call is retried first.
    resumeLostConnection();
    if (!m_db->isInitialized()) {
        throwMisuse("Database has not been initialized. Be sure to call createDatabaseConnection before creating a "
                    "collection.");
    }
    // The store resets the metadata it is given when it creates new tables. It works on a
    // copy so that searches reading the cache meanwhile never race with it.
    DbManager::CollectionMetadataInternal metadata;
    {
        Lock lock(m_galleryLock);
        metadata = m_collectionMetadata;
    }
    // The snapshot shows whether the store changed anything: only a changed template size, model
    // name or compression replaces the cache, under the exclusive lock.
    const DbManager::CollectionMetadataInternal before = metadata;
    // The name is captured by copy so every retry sends the same value.
    const ErrorCode code = tryRunDbFunc([this, collection_name, &metadata] {
        return m_db->createCollection(metadata, collection_name) ? ErrorCode::NO_ERROR
                                                                 : ErrorCode::COLLECTION_CREATION_ERROR;
    });
    const bool reset = metadata.template_size != before.template_size || metadata.model_name != before.model_name ||
                       metadata.model_options.fr_vector_compression != before.model_options.fr_vector_compression;
    if (reset) {
        ExclusiveLock lock(m_galleryLock);
        m_collectionMetadata = std::move(metadata);
    }
    return code;
}

ErrorCode CppMatcher::loadCollection(const std::string& collection_name)
{
    // False because this call loads a collection itself; resuming must not first load the one lost
    // with the connection.
    resumeLostConnection(false);  // the caller names the collection to load
    if (!m_db->isInitialized()) {
        throwMisuse("Database has not been initialized. Be sure to call createDatabaseConnection before calling "
                    "loadCollection.");
    }
    // Held exclusively through the store load and any retries, so searches wait and then see
    // either the empty gallery or the complete collection.
    ExclusiveLock lock(m_galleryLock);
    m_records.clear();
    setCurrentCollectionName(std::string());
    // The store fills a plain list, which becomes the blocks once complete; an exception
    // leaves the gallery empty, so nothing half loaded stays searchable.
    std::vector<DbManager::Record> loaded;
    const ErrorCode code = tryRunDbFunc([this, collection_name, &loaded] {
        // Cleared on each attempt so a retry after a broken connection starts from an empty list.
        loaded.clear();
        return m_db->loadCollection(loaded, m_collectionMetadata, collection_name) ? ErrorCode::NO_ERROR
                                                                                   : ErrorCode::NO_COLLECTION_FOUND;
    });
    if (code == ErrorCode::NO_ERROR) {
        // Uses the template size the store wrote into m_collectionMetadata during the same load.
        m_records.assign(loaded, m_collectionMetadata.template_size);
        // Named only on success; a failed load leaves an empty, unnamed gallery.
        setCurrentCollectionName(collection_name);
    }
    return code;
}

ErrorCode CppMatcher::deleteCollection(const std::string& collection_name)
{
    resumeLostConnection();
    if (!m_db->isInitialized()) {
        throwMisuse("Database has not been initialized. Be sure to call createDatabaseConnection before calling "
                    "deleteCollection.");
    }
    const ErrorCode code = tryRunDbFunc([this, collection_name] {
        return m_db->deleteCollection(collection_name) ? ErrorCode::NO_ERROR : ErrorCode::COLLECTION_DELETION_ERROR;
    });
    // The gallery is cleared only after the store deleted the collection, and only when it is the
    // loaded one; deleting another collection leaves the gallery as it is.
    if (code == ErrorCode::NO_ERROR) {
        ExclusiveLock lock(m_galleryLock);
        if (collection_name == m_currentCollectionName) {
            m_records.clear();
            setCurrentCollectionName(std::string());
        }
    }
    return code;
}

ErrorCode CppMatcher::enrollIdentity(const Faceprint& faceprint, const std::string& identity, std::string& UUID)
{
    resumeLostConnection();
    if (!collectionLoaded()) {
        throwMisuse("Error: createLoadCollection must be called before enrolling identity into collection");
    }
    // Before the template rules: a template or an enrolment refused here must not fix an
    // empty collection's.
    const std::string fault =
        Util::templateFault(faceprint.feature_vector, faceprint.model_options.fr_vector_compression);
    if (!fault.empty()) {
        throw std::invalid_argument("The Faceprint to enrol " + fault);
    }
    // Asked before checkTemplateHomogeneity, so a refused enrolment returns without touching the
    // collection's template rules.
    if (!m_db->acceptsEnrolment(faceprint, identity)) {
        return ErrorCode::ENROLLMENT_ERROR;
    }
    checkTemplateHomogeneity(faceprint);
    std::string newUUID;
    // ownWriteGate() hands out the same mutex; while an own write holds it shared, no one can take
    // it exclusively, so to such a holder the store write and the gallery append happen as one
    // step.
    const OwnWrite ownWrite(m_ownWriteGate);
    const ErrorCode code = tryRunDbFunc([this, faceprint, identity, &newUUID] {
        return m_db->enrollIdentity(faceprint, identity, newUUID) ? ErrorCode::NO_ERROR : ErrorCode::ENROLLMENT_ERROR;
    });
    // Copied even on failure, when the store may have left newUUID empty.
    UUID = newUUID;
    if (code == ErrorCode::NO_ERROR) {
        ExclusiveLock lock(m_galleryLock);
        // The gallery record takes the store's UUID, so removing by UUID finds it in both.
        m_records.append(faceprint.feature_vector, identity, newUUID);
    }
    return code;
}

ErrorCode CppMatcher::removeByUUID(const std::string& UUID)
{
    resumeLostConnection();
    if (!collectionLoaded()) {
        throwMisuse("Error: createLoadCollection must be called before removing faceprint from collection");
    }
    OwnWrite ownWrite(m_ownWriteGate);
    const ErrorCode code = tryRunDbFunc(
        [this, UUID] { return m_db->removeByUUID(UUID) ? ErrorCode::NO_ERROR : ErrorCode::FAILED; });
    if (code != ErrorCode::NO_ERROR) {
        return code;
    }
    unsigned int removed = 0;
    {
        ExclusiveLock lock(m_galleryLock);
        removeByUUIDImpl(UUID, removed);
    }
    // Released as soon as the gallery matches the store, before the warning is logged.
    ownWrite.unlock();
    // The store call succeeds even when no row matched, so a missing UUID is detected from the
    // gallery's count.
    if (removed == 0) {
        m_logger->warn("Unable to remove Faceprint by UUID, no Faceprint found for UUID: " + UUID);
        return ErrorCode::NO_RECORD_FOUND;
    }
    return ErrorCode::NO_ERROR;
}

ErrorCode CppMatcher::removeByIdentity(const std::string& identity, unsigned int& num_removed)
{
    num_removed = 0;
    resumeLostConnection();
    if (!collectionLoaded()) {
        throwMisuse("Error: createLoadCollection must be called before removing faceprint from collection");
    }
    if (m_cppOptions.encrypt_database.enable_encryption) {
        // Stored identities are ciphertexts with random IVs: no store can select them.
        const std::vector<std::string> uuids = identityUUIDsImplLock(identity);
        // Counted from the gallery before any removal, so a failure part way returns with
        // num_removed already at the full count.
        num_removed = static_cast<unsigned int>(uuids.size());
        for (const std::string& uuid : uuids) {
            // Each removal goes through removeByUUID, which takes the gate and the gallery lock
            // for that record alone; neither is held across the loop.
            const ErrorCode code = removeByUUID(uuid);
            if (code != ErrorCode::NO_ERROR) {
                return code;
            }
        }
    } else {
        const OwnWrite ownWrite(m_ownWriteGate);
        const ErrorCode code = tryRunDbFunc(
            [this, identity] { return m_db->removeByIdentity(identity) ? ErrorCode::NO_ERROR : ErrorCode::FAILED; });
        if (code != ErrorCode::NO_ERROR) {
            return code;
        }
        // The store removes the rows itself here, and the gallery follows under the exclusive lock
        // with the same identity.
        ExclusiveLock lock(m_galleryLock);
        removeByIdentityImpl(identity, num_removed);
    }
    if (num_removed == 0) {
        m_logger->warn("Unable to remove Faceprint by identity, no Faceprint found for identity: " + identity);
        return ErrorCode::NO_RECORD_FOUND;
    }
    return ErrorCode::NO_ERROR;
}

ErrorCode CppMatcher::getCollectionNames(std::vector<std::string>& collection_names)
{
    resumeLostConnection();
    return tryRunDbFunc([this, &collection_names] {
        return m_db->getCollectionNames(collection_names) ? ErrorCode::NO_ERROR : ErrorCode::FAILED;
    });
}

ErrorCode CppMatcher::getCollectionMetadata(const std::string& collection_name, CollectionMetadata& metadata)
{
    resumeLostConnection();
    const ErrorCode code = tryRunDbFunc([this, collection_name, &metadata] {
        return m_db->getCollectionMetadata(collection_name, metadata) ? ErrorCode::NO_ERROR
                                                                      : ErrorCode::NO_COLLECTION_FOUND;
    });
    // With a DBMS the store's answer stands; only the NONE mode builds the metadata from the
    // in-memory gallery.
    if (code != ErrorCode::NO_ERROR || m_cppOptions.dbms != DatabaseManagementSystem::NONE) {
        return code;
    }
    Lock lock(m_galleryLock);
    if (m_collectionMetadata.template_size == 0) {
        m_logger->warn("No templates have been enrolled into collection, therefore collection has no metadata");
        return code;
    }
    // The views point into m_records, which stays unchanged while the shared lock is held.
    std::unordered_set<std::string_view> identities;
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        identities.insert(m_records.identity(i));
    }
    metadata.collection_name = collection_name;
    metadata.num_identities = identities.size();
    metadata.num_faceprints = m_records.size();
    metadata.model_name = m_collectionMetadata.model_name;
    metadata.model_options = m_collectionMetadata.model_options;
    metadata.feature_vector_size_bytes = static_cast<uint16_t>(m_collectionMetadata.template_size);
    return code;
}

ErrorCode CppMatcher::getCollectionIdentities(const std::string& collection_name,
                                              std::unordered_multimap<std::string, std::string>& identities)
{
    identities.clear();
    resumeLostConnection();
    {
        Lock lock(m_galleryLock);
        // An empty current name never matches, so an unloaded gallery is not taken for a
        // collection named by the empty string.
        if (!m_currentCollectionName.empty() && collection_name == m_currentCollectionName) {
            for (const std::size_t i : m_records.inOrder()) {
                identities.emplace(std::string(m_records.identity(i)), std::string(m_records.UUID(i)));
            }
            return ErrorCode::NO_ERROR;
        }
    }
    // With no DBMS the gallery is the only source, and it holds only the loaded collection.
    if (m_cppOptions.dbms == DatabaseManagementSystem::NONE) {
        m_logger->warn("Can only get identities for current collection when using DatabaseManagementSystem::NONE");
        return ErrorCode::NO_COLLECTION_FOUND;
    }
    return tryRunDbFunc([this, collection_name, &identities] {
        return m_db->getCollectionIdentities(collection_name, identities) ? ErrorCode::NO_ERROR
                                                                          : ErrorCode::NO_COLLECTION_FOUND;
    });
}

void CppMatcher::checkArguments(const Faceprint& faceprint, float threshold) const
{
    // A NaN orders with nothing, and a probe of another length than a recognizer makes
    // scores nothing comparable (its compressed sums may even overflow): no answer of a
    // search would mean anything, so both are refused before any state changes.
    if (!std::isfinite(threshold)) {
        // Checked before the threshold comparison below, where a NaN would pass unnoticed.
        throw std::invalid_argument("The identification threshold must be a finite number");
    }
    const std::string fault =
        Util::templateFault(faceprint.feature_vector, faceprint.model_options.fr_vector_compression);
    if (!fault.empty()) {
        throw std::invalid_argument("The probe Faceprint " + fault);
    }
}

void CppMatcher::prepareIdentification(const Faceprint& faceprint, float threshold)
{
    // Only a warning: the search still runs, since fillCandidate reports no similarity above 1.
    if (threshold > 1.0f) {
        m_logger->warn(std::string("Identification threshold has been set to more than 1 which means there will never "
                                   "be a match. For information on choosing a threshold visit: ") +
                       kRocDocumentationAddress);
    }
    // Runs after checkArguments, so refused arguments throw before any reconnect or template rule
    // is applied.
    resumeLostConnection();
    if (!collectionLoaded()) {
        throwMisuse("Error: createLoadCollection must be called before running identification function");
    }
    checkTemplateHomogeneity(faceprint);
}

void CppMatcher::fillCandidate(const BestRecord& best, Candidate& candidate, bool& found) const
{
    candidate.similarity_measure = best.similarity;
    // A negative index from the search means no record met the threshold; the similarity is still
    // reported.
    found = best.index >= 0;
    if (found) {
        const auto index = static_cast<std::size_t>(best.index);
        // Capped at 1 for a found record: a similarity of 1.02 is reported as 1.
        candidate.similarity_measure = std::min(best.similarity, 1.0f);
        candidate.identity = std::string(m_records.identity(index));
        candidate.UUID = std::string(m_records.UUID(index));
    }
}

ErrorCode CppMatcher::identifyTopCandidate(const Faceprint& faceprint, Candidate& candidate, bool& found,
                                           float threshold)
{
    checkArguments(faceprint, threshold);
    prepareIdentification(faceprint, threshold);
    // Held across the search and fillCandidate, so the index found still names the same record
    // when its identity and UUID are copied.
    Lock lock(m_galleryLock);
    const GallerySearch search(m_records, m_searchMode, m_searchTeam);
    fillCandidate(search.topCandidate(faceprint.feature_vector, threshold), candidate, found);
    return ErrorCode::NO_ERROR;
}

ErrorCode CppMatcher::batchIdentifyTopCandidate(const std::vector<Faceprint>& faceprints,
                                                std::vector<Candidate>& candidates, std::vector<uint8_t>& found,
                                                float threshold)
{
    // The outputs are sized first, so an empty batch returns empty outputs and each later slot has
    // a default.
    candidates.assign(faceprints.size(), Candidate{});
    found.assign(faceprints.size(), 0);
    if (faceprints.empty()) {
        return ErrorCode::NO_ERROR;
    }
    // Every argument first: a refused batch leaves even an empty collection's rules unset.
    for (const Faceprint& faceprint : faceprints) {
        checkArguments(faceprint, threshold);
    }
    for (const Faceprint& faceprint : faceprints) {
        // Each probe is prepared in turn: a lost connection is resumed and a threshold above 1
        // warned about for each.
        prepareIdentification(faceprint, threshold);
    }
    // Pointers into faceprints, which outlive the search.
    std::vector<const std::vector<float>*> probes;
    probes.reserve(faceprints.size());
    for (const Faceprint& faceprint : faceprints) {
        probes.push_back(&faceprint.feature_vector);
    }
    Lock lock(m_galleryLock);
    const GallerySearch search(m_records, m_searchMode, m_searchTeam);
    const std::vector<BestRecord> bests = search.topCandidates(probes, threshold);
    // bests[i] is paired with faceprints[i], so each answer goes to the probe's own slot.
    for (std::size_t i = 0; i < bests.size(); ++i) {
        bool probeFound = false;
        fillCandidate(bests[i], candidates[i], probeFound);
        found[i] = probeFound ? 1 : 0;
    }
    return ErrorCode::NO_ERROR;
}

ErrorCode CppMatcher::identifyTopCandidates(const Faceprint& faceprint, std::vector<Candidate>& candidates,
                                            bool& found, unsigned int num_candidates, float threshold)
{
    checkArguments(faceprint, threshold);
    prepareIdentification(faceprint, threshold);
    Lock lock(m_galleryLock);
    const GallerySearch search(m_records, m_searchMode, m_searchTeam);
    // found comes straight from topIdentities, which fills candidates.
    found = search.topIdentities(faceprint.feature_vector, num_candidates, threshold, candidates);
    return ErrorCode::NO_ERROR;
}

void CppMatcher::enrollIdentityImplLock(const std::vector<float>& feature_vector, const std::string& identity,
                                        const std::string& UUID)
{
    // The store's codec has checked the row against the collection, as a load checks it.
    ExclusiveLock lock(m_galleryLock);
    // Appended exactly as given, with the store's UUID.
    m_records.append(feature_vector, identity, UUID);
}

void CppMatcher::removeByUUIDImplLock(const std::string& UUID)
{
    ExclusiveLock lock(m_galleryLock);
    unsigned int removed = 0;
    // The count is not needed here: a record that is already gone changes nothing.
    removeByUUIDImpl(UUID, removed);
}

std::vector<std::string> CppMatcher::identityUUIDsImplLock(const std::string& identity)
{
    // Shared lock: the UUIDs are copied out before it is released, so the caller can remove them
    // one by one.
    Lock lock(m_galleryLock);
    std::vector<std::string> uuids;
    for (const std::size_t i : m_records.withIdentity(identity)) {
        uuids.emplace_back(m_records.UUID(i));
    }
    return uuids;
}

void CppMatcher::replaceCollectionImplLock(std::vector<DbManager::Record>& records,
                                           const DbManager::CollectionMetadataInternal& metadata,
                                           const std::string& name, const std::function<bool()>& stillCurrent)
{
    ExclusiveLock lock(m_galleryLock);
    // Checked under the exclusive lock, so a replacement that a newer load has overtaken is
    // dropped without touching the gallery.
    if (!stillCurrent()) {
        return;
    }
    // Metadata, records and name change together, so no search sees one without the others.
    m_collectionMetadata = metadata;
    m_records.assign(records, metadata.template_size);
    setCurrentCollectionName(name);
}

std::shared_timed_mutex& CppMatcher::ownWriteGate()
{
    return m_ownWriteGate;
}

bool CppMatcher::collectionLoaded()
{
    // A load holds the gallery lock exclusively while the store has no current collection:
    // under the lock a caller waits for a reload and sees the collection before or after it.
    Lock lock(m_galleryLock);
    return m_db->isCollectionInitialized();
}

void CppMatcher::setCurrentCollectionName(const std::string& name)
{
    // The name has its own mutex so it can be read without the gallery lock, as
    // reestablishConnection does while a load holds that lock.
    const std::lock_guard<std::mutex> nameLock(m_nameMutex);
    m_currentCollectionName = name;
}

std::string CppMatcher::currentCollectionName() const
{
    const std::lock_guard<std::mutex> nameLock(m_nameMutex);
    return m_currentCollectionName;
}

void CppMatcher::removeByUUIDImpl(const std::string& UUID, unsigned int& num_removed)
{
    // Returns the gallery's count, which may be 0 when the UUID is not loaded.
    num_removed = static_cast<unsigned int>(m_records.removeUUID(UUID));
}

void CppMatcher::removeByIdentityImpl(const std::string& identity, unsigned int& num_removed)
{
    num_removed = static_cast<unsigned int>(m_records.removeIdentity(identity));
}

ErrorCode CppMatcher::tryRunDbFunc(const std::function<ErrorCode()>& func)
{
    // Each broken connection that is re-established costs one of the tries; any other exception
    // from func passes straight through.
    for (int attempt = 0; attempt < kMaxDbAttempts; ++attempt) {
        try {
            return func();
        } catch (const pqxx::broken_connection&) {
            std::string connection;
            // A store without a connection string cannot reconnect, so the error goes on to the
            // caller.
            if (!m_db->getDatabaseConnectionString(connection)) {
                throw;
            }
            // Read before reconnecting, since a reload clears the name while it runs.
            const std::string loaded = currentCollectionName();
            bool reestablished = false;
            try {
                reestablished = reestablishConnection(connection);
            } catch (const pqxx::broken_connection&) {
                // Lost again while reloading: handled as a reconnection that failed.
            }
            if (!reestablished) {
                // Recorded so the next public call retries, then the original exception is thrown
                // again.
                keepLostConnection(connection, loaded);
                throw;
            }
        }
    }
    // Reached only when every try broke and every reconnection succeeded.
    throw std::runtime_error("Database connection is intermittent.");
}

bool CppMatcher::reestablishConnection(const std::string& connection_string)
{
    m_logger->warn("Database connection lost. Attempting to reconnect to database.");
    if (!tryReconnect(m_reconnectRule.attempts, m_reconnectRule.milliseconds, connection_string)) {
        return false;
    }
    m_logger->info("Database connection re-established.");
    // Inside loadCollection this thread holds the gallery lock and the name is empty, so
    // the name is read under its own mutex.
    const std::string current = currentCollectionName();
    // True when nothing was loaded; otherwise only a successful reload counts. That reload runs
    // its own tryRunDbFunc and so may reconnect again.
    return current.empty() || loadCollection(current) == ErrorCode::NO_ERROR;
}

bool CppMatcher::tryReconnect(uint32_t attempts, uint32_t milliseconds, const std::string& connection_string)
{
    return retryConnection(
        *m_logger, ReconnectRule{attempts, milliseconds},
        [this, &connection_string] { return m_db->createConnection(connection_string); },
        [](uint32_t pause) {
            // Returning true tells retryConnection to keep going after the pause.
            sleepMilliseconds(pause);
            return true;
        });
}

void CppMatcher::keepLostConnection(const std::string& connection_string, const std::string& collection)
{
    // The store's own connection string went with its failed attempts to connect, so the
    // gallery keeps it. A reload that failed inside reestablishConnection names no
    // collection; the caller of that reload, which comes later, names it.
    const std::lock_guard<std::mutex> lostLock(m_lostMutex);
    if (!m_lostConnection || !collection.empty()) {
        m_lostConnection = LostConnection{connection_string, collection};
    }
    // Set after the record under the same mutex, so resumeLostConnection finds a record whenever
    // it sees the flag.
    m_connectionLost = true;
}

void CppMatcher::resumeLostConnection(bool reload)
{
    // A quick check without the mutexes; the record is checked again under m_lostMutex before
    // anything is done.
    if (!m_connectionLost) {
        return;
    }
    // Recursive because the reload below runs loadCollection on this same thread, which begins
    // with resumeLostConnection.
    const std::lock_guard<std::recursive_mutex> resumeLock(m_resumeMutex);
    LostConnection lost;
    {
        const std::lock_guard<std::mutex> lostLock(m_lostMutex);
        if (!m_lostConnection) {
            return;  // resumed by another call meanwhile, or by this one's reload
        }
        lost = *m_lostConnection;
    }
    // On failure the gallery is emptied and the call throws, so no search answers while the
    // database cannot be reached; the record stays, so the next call tries again.
    if (!attemptConnection(*m_logger, [&] { return m_db->createConnection(lost.connectionString); })) {
        {
            ExclusiveLock lock(m_galleryLock);
            m_records.clear();
            setCurrentCollectionName(std::string());
        }
        throwMisuse(lost.collection.empty()
                        ? std::string("Database connection lost; it is tried again at every call")
                        : "Database connection lost; collection \"" + lost.collection +
                              "\" is loaded again once the database answers");
    }
    {
        // Cleared before the reload, so the resume at the start of loadCollection returns at once.
        const std::lock_guard<std::mutex> lostLock(m_lostMutex);
        m_lostConnection.reset();
        m_connectionLost = false;
    }
    m_logger->info("Database connection re-established.");
    // A failed reload is only logged: the connection itself is back, and the caller's own call
    // still runs.
    if (reload && !lost.collection.empty() && loadCollection(lost.collection) != ErrorCode::NO_ERROR) {
        m_logger->warn("Collection \"" + lost.collection + "\" could not be loaded again after the lost connection");
    }
}

}  // namespace Kestrova
