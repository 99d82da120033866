#include "db/postgres_change_feed.h"

#include <algorithm>
#include <chrono>
#include <shared_mutex>
#include <utility>

#include "db/remote_change_target.h"
#include "util/timer_killer.h"

namespace Kestrova {
namespace {

constexpr auto kNotificationPeriod = std::chrono::seconds(30);
// How often a reload waiting for this process's own enrolments and removals checks that it
// has not been stopped.
constexpr auto kOwnWritePoll = std::chrono::milliseconds(50);

}  // namespace

// Lock order. The thread takes the store mutex only to drain notifications and read the
// rows they name (inside the Source calls), and releases it before it hands any change to
// the gallery (whose entry points take the gallery lock): it never waits for the gallery
// lock while holding the store mutex. Callers that hold the gallery lock (connecting,
// loading, a collection's first metadata) may wait for the store mutex, which is then
// always released without needing the gallery. They also stop the thread; a thread that is
// already handing a change to the gallery may be waiting for that very lock, so it is not
// joined there (StopMode::kRetireIfApplying): it is told to apply nothing more, the one
// change it is applying is offset against the freshly loaded records (compensateInFlight),
// and the thread is joined later where no gallery lock can be held (the store's
// destruction, a deleted collection, the gallery's departure). Hence neither side ever
// waits for the other.

PostgresChangeFeed::PostgresChangeFeed(std::shared_ptr<spdlog::logger> logger, Source& source)
    : m_logger(std::move(logger)), m_source(source)
{
}

PostgresChangeFeed::~PostgresChangeFeed()
{
    try {
        stop(StopMode::kWait);
    } catch (const std::exception& e) {
        m_logger->error(e.what());
    }
}

void PostgresChangeFeed::setGallery(RemoteChangeTarget* gallery)
{
    const std::lock_guard<std::mutex> applyLock(m_applyMutex);
    m_gallery = gallery;
}

bool PostgresChangeFeed::hasGallery()
{
    const std::lock_guard<std::mutex> applyLock(m_applyMutex);
    return m_gallery != nullptr;
}

void PostgresChangeFeed::stop(StopMode mode)
{
    if (m_timerKiller) {
        m_timerKiller->kill();
    }
    std::vector<std::thread> retired;
    {
        std::unique_lock<std::mutex> applyLock(m_applyMutex);
        ++m_generation;
        if (mode == StopMode::kWait) {
            m_applyDone.wait(applyLock, [this] { return m_inFlight.empty(); });
            retired.swap(m_retiredThreads);
        } else if (!m_inFlight.empty() && m_thread.joinable()) {
            m_logger->debug("Postgres notification thread stopped while applying a change; joined later");
            m_retiredThreads.push_back(std::move(m_thread));
        }
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    for (std::thread& thread : retired) {
        thread.join();
    }
}

void PostgresChangeFeed::compensateInFlight(std::vector<DbManager::Record>* loaded)
{
    // With the gallery lock held by the caller, so every change still in flight will reach
    // the gallery only after `loaded` has become its records.
    const std::lock_guard<std::mutex> applyLock(m_applyMutex);
    for (InFlight* inFlight : m_inFlight) {
        if (inFlight->change == nullptr) {
            continue;  // a reload checks under the gallery lock that it is still current
        }
        const ResolvedChange& change = *inFlight->change;
        switch (change.kind) {
        case RemoteChange::Kind::kInsert: {
            // Its removal-then-append leaves one copy of the UUID: drop the loaded copy, or
            // remove the appended one again when the new records never had it.
            bool present = false;
            if (loaded != nullptr) {
                const auto end = std::remove_if(loaded->begin(), loaded->end(),
                                                [&](const DbManager::Record& r) { return r.UUID == change.key; });
                present = end != loaded->end();
                loaded->erase(end, loaded->end());
            }
            inFlight->undoInsert = !present;
            break;
        }
        case RemoteChange::Kind::kDeleteByIdentity:
        case RemoteChange::Kind::kDeleteByUuid:
            break;  // a UUID checked as gone from the table is not among rows read later
        }
    }
}

void PostgresChangeFeed::start()
{
    stop(StopMode::kRetireIfApplying);
    uint64_t generation = 0;
    {
        const std::lock_guard<std::mutex> applyLock(m_applyMutex);
        generation = m_generation;
    }
    m_timerKiller = std::make_shared<Util::TimerKiller>();
    m_thread = std::thread([this, killer = m_timerKiller, generation] {
        try {
            run(killer, generation);
        } catch (const std::exception& e) {
            m_logger->error(e.what());  // nothing may leave a thread
        } catch (...) {
            m_logger->error("The Postgres notification thread stopped on an unknown error");
        }
    });
}

void PostgresChangeFeed::run(const std::shared_ptr<Util::TimerKiller>& killer, uint64_t generation)
{
    bool drainNow = false;       // right after a reload: what arrived during its read
    bool reloadPending = false;  // a reload that could not be finished is tried again
    while (!killer->waitUntilStopped(std::chrono::system_clock::now() +
                                     (drainNow ? std::chrono::seconds(0) : kNotificationPeriod))) {
        std::vector<ResolvedChange> changes;
        Drift drift = m_source.drain(changes);
        logRecordedError();
        if (drift == Drift::kNone && reloadPending) {
            drift = Drift::kReloadPending;
        }
        if (drift != Drift::kNone) {
            const Resync outcome = resynchronise(drift, *killer, generation);
            if (outcome == Resync::kUnloaded) {
                return;
            }
            reloadPending = outcome == Resync::kRetryLater;
            drainNow = outcome == Resync::kDone;
            continue;
        }
        drainNow = false;
        reloadPending = !applyRemoteChanges(changes, generation);
    }
}

PostgresChangeFeed::Resync PostgresChangeFeed::resynchronise(Drift drift, Util::TimerKiller& killer,
                                                             uint64_t generation)
{
    if (drift == Drift::kConnectionLost) {
        // A process that only identifies never calls the store, so this thread reconnects.
        m_logger->warn("Database connection lost. Attempting to reconnect to database.");
        if (!m_source.reconnect(killer)) {
            return Resync::kRetryLater;
        }
        m_logger->info("Database connection re-established.");
    } else if (drift == Drift::kCollectionReplaced) {
        m_logger->warn("Collection \"" + m_source.listenedCollection() +
                       "\" was deleted or created again in the database since it was loaded.");
    }
    return reloadIntoGallery(killer, generation);
}

PostgresChangeFeed::Resync PostgresChangeFeed::reloadIntoGallery(Util::TimerKiller& killer, uint64_t generation)
{
    RemoteChangeTarget* gallery = nullptr;  // stays valid: the gallery stops this thread before it goes
    {
        const std::lock_guard<std::mutex> applyLock(m_applyMutex);
        gallery = m_gallery;
        if (gallery == nullptr || generation != m_generation) {
            return Resync::kRetryLater;
        }
    }
    // Polled, not waited for: a caller holding it may be stopping this thread.
    std::unique_lock<std::shared_timed_mutex> ownWrites(gallery->ownWriteGate(), std::defer_lock);
    while (!ownWrites.try_lock_for(kOwnWritePoll)) {
        if (killer.isStopped()) {
            return Resync::kRetryLater;
        }
    }
    std::vector<DbManager::Record> records;
    DbManager::CollectionMetadataInternal metadata;
    std::string loaded;
    if (!m_source.readForReload(records, metadata, loaded)) {
        return Resync::kRetryLater;
    }
    InFlight inFlight{nullptr, false};
    {
        const std::lock_guard<std::mutex> applyLock(m_applyMutex);
        if (generation != m_generation) {
            return Resync::kRetryLater;
        }
        m_inFlight.push_back(&inFlight);
    }
    // A load or connection by the caller since then supersedes this reload.
    gallery->replaceCollectionImplLock(records, metadata, loaded, [this, generation] {
        const std::lock_guard<std::mutex> applyLock(m_applyMutex);
        return generation == m_generation;
    });
    {
        const std::lock_guard<std::mutex> applyLock(m_applyMutex);
        m_inFlight.remove(&inFlight);
    }
    m_applyDone.notify_all();
    return loaded.empty() ? Resync::kUnloaded : Resync::kDone;
}

void PostgresChangeFeed::logRecordedError()
{
    if (!m_errorFlag.load()) {
        return;
    }
    try {
        std::rethrow_exception(m_error);
    } catch (const std::exception& e) {
        m_logger->error(std::string("Error while handling a Postgres notification: ") + e.what());
    } catch (...) {
        m_logger->error("Error while handling a Postgres notification");
    }
    m_error = nullptr;
    m_errorFlag.store(false);
}

bool PostgresChangeFeed::applyRemoteChanges(const std::vector<ResolvedChange>& changes, uint64_t generation)
{
    // Without the store mutex (see "Lock order" above). Each change is announced in
    // m_inFlight before the gallery is entered, so a stop knows what may still land.
    bool checked = true;
    for (const ResolvedChange& change : changes) {
        InFlight inFlight{&change, false};
        RemoteChangeTarget* gallery = nullptr;  // stays valid: the gallery stops this thread before it goes
        {
            const std::lock_guard<std::mutex> applyLock(m_applyMutex);
            gallery = m_gallery;
            if (generation != m_generation || gallery == nullptr) {
                return checked;
            }
            m_inFlight.push_back(&inFlight);
        }
        switch (change.kind) {
        case RemoteChange::Kind::kInsert: {
            // Removal first: a reload may already hold the row, and one copy must remain.
            const DbManager::Record& record = change.records.front();
            gallery->removeByUUIDImplLock(record.UUID);
            gallery->enrollIdentityImplLock(record.feature_vector, record.identity, record.UUID);
            break;
        }
        case RemoteChange::Kind::kDeleteByUuid:
            gallery->removeByUUIDImplLock(change.key);
            break;
        case RemoteChange::Kind::kDeleteByIdentity:
            checked = removeAbsentOfIdentity(*gallery, change.key) && checked;
            break;
        }
        bool undoInsert = false;
        {
            const std::lock_guard<std::mutex> applyLock(m_applyMutex);
            undoInsert = inFlight.undoInsert;
        }
        if (undoInsert) {
            gallery->removeByUUIDImplLock(change.key);
        }
        {
            const std::lock_guard<std::mutex> applyLock(m_applyMutex);
            m_inFlight.remove(&inFlight);
        }
        m_applyDone.notify_all();
    }
    return checked;
}

bool PostgresChangeFeed::removeAbsentOfIdentity(RemoteChangeTarget& gallery, const std::string& identity)
{
    // The table judges, by UUID: the records of that identity it no longer holds go, while
    // those enrolled again since (in this drain or before it), this process's own enrolled
    // after the lookup, and every record a forged payload names stay. Encrypted identities
    // are compared as the gallery holds them, decrypted. The store mutex is taken only
    // between the two gallery calls, never inside one.
    const std::vector<std::string> held = gallery.identityUUIDsImplLock(identity);
    const std::optional<std::vector<std::string>> absent = m_source.absentUUIDs(held);
    if (!absent) {
        return false;
    }
    for (const std::string& uuid : *absent) {
        gallery.removeByUUIDImplLock(uuid);
    }
    return true;
}

}  // namespace Kestrova
