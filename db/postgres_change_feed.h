#pragma once
// The PostgreSQL store's notification thread and what it hands to the gallery: the thread
// and its stop signal, the generation that retires a stopped thread, the changes on their
// way into the gallery, and the error the receiver recorded on the thread. Every 30 seconds
// the thread has its store drain the notifications and check them against the collection
// table, then applies the changes the store returns to the registered gallery; when the
// store reports that the gallery no longer follows the database, it reconnects and reloads
// instead.
//
// Thread-safety: m_applyMutex guards the gallery pointer, the generation and the changes in
// flight; the error holder and flag are written by the receiver and read by the thread,
// both on the thread. See "Lock order" in the .cpp file.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/logger.h>

#include "db/dbManager.h"
#include "db/remote_change.h"

namespace Kestrova {

namespace Util {
class TimerKiller;
}
class RemoteChangeTarget;

// A remote change checked against the collection table, ready for the gallery.
struct ResolvedChange {
    RemoteChange::Kind kind;
    std::string key;
    std::vector<DbManager::Record> records;  // the stored row of an insert (none or one)
};

class PostgresChangeFeed {
public:
    enum class StopMode { kWait, kRetireIfApplying };
    // What a drain found besides changes: the gallery no longer follows the store.
    enum class Drift { kNone, kConnectionLost, kCollectionReplaced, kReloadPending };

    // What the thread asks of its store; each call takes the store mutex for itself.
    class Source {
    public:
        virtual ~Source() = default;
        // The notifications received since the last drain, checked against the table.
        virtual Drift drain(std::vector<ResolvedChange>& changes) = 0;
        // Those of `uuids` the listened collection's table does not hold; nullopt when it
        // could not be read.
        virtual std::optional<std::vector<std::string>> absentUUIDs(const std::vector<std::string>& uuids) = 0;
        // Replaces a lost connection; false when it could not, or the thread was stopped.
        virtual bool reconnect(Util::TimerKiller& killer) = 0;
        virtual std::string listenedCollection() = 0;
        // Reads the listened collection anew; `loaded` stays empty when it no longer
        // exists. False when the reload is to be tried again later.
        virtual bool readForReload(std::vector<DbManager::Record>& records,
                                   DbManager::CollectionMetadataInternal& metadata, std::string& loaded) = 0;
    };

    PostgresChangeFeed(std::shared_ptr<spdlog::logger> logger, Source& source);
    ~PostgresChangeFeed();
    PostgresChangeFeed(const PostgresChangeFeed&) = delete;
    PostgresChangeFeed& operator=(const PostgresChangeFeed&) = delete;

    void setGallery(RemoteChangeTarget* gallery);
    bool hasGallery();
    // (Re)starts the thread; the receiver must already listen.
    void start();
    // kWait joins the thread. kRetireIfApplying is for callers that may hold the gallery
    // lock: a thread handing a change to the gallery is told to apply nothing more and
    // joined later.
    void stop(StopMode mode);
    // Offsets the changes still in flight against records the caller has just read, or,
    // with nullptr, against nothing; the caller holds the gallery lock.
    void compensateInFlight(std::vector<DbManager::Record>* loaded);
    // For the receiver.
    std::exception_ptr& errorHolder() { return m_error; }
    std::atomic<bool>& errorFlag() { return m_errorFlag; }

private:
    enum class Resync { kDone, kRetryLater, kUnloaded };
    // A change the thread is handing to the gallery; see applyRemoteChanges.
    struct InFlight {
        const ResolvedChange* change;  // null: a whole collection (see reloadIntoGallery)
        bool undoInsert = false;       // remove the inserted UUID again afterwards
    };

    // The thread body; `generation` tells whether a later stop has retired this thread. It
    // ends when stopped, or after unloading a collection that no longer exists.
    void run(const std::shared_ptr<Util::TimerKiller>& killer, uint64_t generation);
    Resync resynchronise(Drift drift, Util::TimerKiller& killer, uint64_t generation);
    Resync reloadIntoGallery(Util::TimerKiller& killer, uint64_t generation);
    // False when a change could not be checked against the table: a reload is due.
    bool applyRemoteChanges(const std::vector<ResolvedChange>& changes, uint64_t generation);
    bool removeAbsentOfIdentity(RemoteChangeTarget& gallery, const std::string& identity);
    void logRecordedError();

    std::shared_ptr<spdlog::logger> m_logger;
    Source& m_source;
    std::thread m_thread;
    std::shared_ptr<Util::TimerKiller> m_timerKiller;  // shared with its thread, which may outlive a restart
    std::exception_ptr m_error;
    std::atomic<bool> m_errorFlag{false};

    std::mutex m_applyMutex;
    std::condition_variable m_applyDone;
    RemoteChangeTarget* m_gallery = nullptr;
    uint64_t m_generation = 0;  // bumped by every stop; older threads apply nothing more
    std::list<InFlight*> m_inFlight;
    std::vector<std::thread> m_retiredThreads;  // stopped while applying; joined when safe
};

}  // namespace Kestrova
