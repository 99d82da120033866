#pragma once
// The process-wide gallery: the current collection's records in memory, collection
// management, enrolment and removal through the store (with reconnection and retry for
// lost database connections), 1:N search, and the entry points through which database
// change notifications apply other processes' enrolments and removals.
//
// Thread-safety: every public operation may run concurrently with the others. The
// gallery lock (Matcher's) guards m_records, the cached metadata, m_currentCollectionName
// and m_connectionMaker; m_currentCollectionName is also written under m_nameMutex, so a
// reconnection can read it while the lock may be held. Store calls of enrolment and removal
// run outside the gallery lock, holding m_ownWriteGate shared (a reload by the store's
// notification thread holds it exclusively). m_resumeMutex (recursive, taken before the
// gallery lock) lets one call at a time resume a lost connection; m_lostMutex guards
// m_lostConnection, whose presence m_connectionLost tells without it. m_nameMutex and
// m_lostMutex are taken last: nothing else is locked while either is held. The *ImplLock
// entry points take the gallery lock exclusively themselves; removeBy*Impl expect the
// caller to hold it exclusively.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "db/dbManager.h"
#include "db/reconnect.h"
#include "db/remote_change_target.h"
#include "matching/gallery_blocks.h"
#include "matching/gallery_search.h"
#include "matching/matcher.h"
#include "matching/search_team.h"

namespace Kestrova {

class CppMatcher : public Matcher, public RemoteChangeTarget {
public:
    // The one gallery of the process, built by the first call from its options and logger.
    static CppMatcher* getInstance(const ConfigurationOptions& options, std::shared_ptr<spdlog::logger> logger);

    CppMatcher(const ConfigurationOptions& options, std::shared_ptr<spdlog::logger> logger);
    // With a store (nullptr: chosen from options.dbms) and a reconnection rule of the
    // caller's making (the unit tests).
    CppMatcher(const ConfigurationOptions& options, std::shared_ptr<spdlog::logger> logger,
               std::unique_ptr<DbManager> store, ReconnectRule reconnect);
    ~CppMatcher() override;

    ErrorCode createDatabaseConnection(const std::string& connection_string,
                                       const std::shared_ptr<spdlog::logger>& caller) override;
    ErrorCode createCollection(const std::string& collection_name) override;
    ErrorCode loadCollection(const std::string& collection_name) override;
    ErrorCode deleteCollection(const std::string& collection_name) override;
    ErrorCode removeByIdentity(const std::string& identity, unsigned int& num_removed) override;
    ErrorCode removeByUUID(const std::string& UUID) override;
    ErrorCode enrollIdentity(const Faceprint& faceprint, const std::string& identity, std::string& UUID) override;
    ErrorCode identifyTopCandidate(const Faceprint& faceprint, Candidate& candidate, bool& found,
                                   float threshold) override;
    ErrorCode identifyTopCandidates(const Faceprint& faceprint, std::vector<Candidate>& candidates, bool& found,
                                    unsigned int num_candidates, float threshold) override;
    ErrorCode batchIdentifyTopCandidate(const std::vector<Faceprint>& faceprints, std::vector<Candidate>& candidates,
                                        std::vector<uint8_t>& found, float threshold) override;
    ErrorCode getCollectionNames(std::vector<std::string>& collection_names) override;
    ErrorCode getCollectionMetadata(const std::string& collection_name, CollectionMetadata& metadata) override;
    ErrorCode getCollectionIdentities(const std::string& collection_name,
                                      std::unordered_multimap<std::string, std::string>& identities) override;

    // Change notifications of other processes (RemoteChangeTarget), already checked by the
    // store as a load checks its rows.
    void enrollIdentityImplLock(const std::vector<float>& feature_vector, const std::string& identity,
                                const std::string& UUID) override;
    void removeByUUIDImplLock(const std::string& UUID) override;
    std::vector<std::string> identityUUIDsImplLock(const std::string& identity) override;
    void replaceCollectionImplLock(std::vector<DbManager::Record>& records,
                                   const DbManager::CollectionMetadataInternal& metadata, const std::string& name,
                                   const std::function<bool()>& stillCurrent) override;
    std::shared_timed_mutex& ownWriteGate() override;

    // Runs one store call; a lost PostgreSQL connection is re-established and the call
    // retried, up to five attempts. A connection that stays lost past the reconnection
    // rule is remembered with the collection then loaded (see resumeLostConnection).
    // Never called while holding the gallery lock, except inside loadCollection.
    ErrorCode tryRunDbFunc(const std::function<ErrorCode()>& func);
    bool reestablishConnection(const std::string& connection_string);
    bool tryReconnect(uint32_t attempts, uint32_t milliseconds, const std::string& connection_string);

    // Erase matching records, keeping the order of the rest (GalleryBlocks); the caller
    // holds the gallery lock exclusively.
    void removeByUUIDImpl(const std::string& UUID, unsigned int& num_removed);
    void removeByIdentityImpl(const std::string& identity, unsigned int& num_removed);

private:
    // A connection given up after the reconnection rule, and the collection loaded then
    // ("" for none).
    struct LostConnection {
        std::string connectionString;
        std::string collection;
    };
    // The SDK whose call made the store's connection, known by its logger, and how log lines
    // name the database it connected to.
    struct ConnectionMaker {
        std::weak_ptr<spdlog::logger> sdk;
        std::string database;
    };

    void keepLostConnection(const std::string& connection_string, const std::string& collection);
    // Run first by every operation but createDatabaseConnection: after a lost connection,
    // one attempt to connect again and, with `reload`, to load the collection that was
    // loaded. Until that succeeds the gallery holds nothing and the operation throws
    // std::runtime_error naming the lost connection, so no answer comes from stale records.
    void resumeLostConnection(bool reload = true);
    // The common start of the identifications, before any search starts: the argument
    // check (std::invalid_argument for a threshold that is not finite or a probe no
    // recognizer makes), then the threshold warning, the loaded-collection check and the
    // template check.
    void checkArguments(const Faceprint& faceprint, float threshold) const;
    void prepareIdentification(const Faceprint& faceprint, float threshold);
    void throwMisuse(const std::string& message) const;
    bool collectionLoaded();  // takes the gallery lock shared
    void fillCandidate(const BestRecord& best, Candidate& candidate, bool& found) const;
    void setCurrentCollectionName(const std::string& name);  // under the exclusive gallery lock
    std::string currentCollectionName() const;

    GalleryBlocks m_records;
    std::string m_currentCollectionName;
    ConfigurationOptions m_cppOptions;
    SearchMode m_searchMode;  // arithmetic and early-stopping thresholds of every search
    SearchTeam m_searchTeam;  // the search-thread count, the caller included
    mutable std::mutex m_nameMutex;
    std::shared_timed_mutex m_ownWriteGate;
    ReconnectRule m_reconnectRule;
    ConnectionMaker m_connectionMaker;  // under the exclusive gallery lock
    // Recursive: the reload of resumeLostConnection runs loadCollection, which resumes too.
    std::recursive_mutex m_resumeMutex;
    std::atomic<bool> m_connectionLost{false};  // m_lostConnection is set; read without m_lostMutex
    std::mutex m_lostMutex;
    std::optional<LostConnection> m_lostConnection;
};

}  // namespace Kestrova
