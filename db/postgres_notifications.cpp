// The PostgreSQL store's notification side: listening on the current collection's channel,
// sending its fingerprint, refusing enrolments whose notification would be too long, and the
// Source the notification thread (postgres_change_feed.cpp, which also explains the lock
// order) calls once per drain or reload. A drain enters the store once: it takes the store
// mutex, lets libpqxx hand the pending notifications to the receiver, which hands them to
// the store, and checks each against the collection table through the stored-record codec;
// the drain returns what passed, which the feed applies to the gallery.
#include "db/postgresDbManager.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "db/kestrovaNotificationReceiver.h"
#include "db/notification_payload.h"
#include "db/reconnect.h"
#include "util/timer_killer.h"

namespace Kestrova {
namespace {

constexpr long kDrainWaitMicroseconds = 10;

// A text[] literal for a bound parameter: every element quoted, so no element can split.
std::string textArrayLiteral(const std::vector<std::string>& items)
{
    std::string literal = "{";
    for (const std::string& item : items) {
        literal += literal.size() == 1 ? "\"" : ",\"";
        for (const char c : item) {
            if (c == '"' || c == '\\') {
                literal += '\\';
            }
            literal += c;
        }
        literal += '"';
    }
    return literal + "}";
}

}  // namespace

void PostgresDbManager::listen(const std::string& collection)
{
    // The new receiver exists before the old one goes, so an unchanged channel keeps
    // listening without a gap.
    auto receiver = std::make_unique<KestrovaNotificationReceiver>(connection("loadCollection"), collection,
                                                                   getFingerprint(),
                                                                   static_cast<RemoteChangeSink&>(*this), m_logger,
                                                                   m_feed.errorHolder(), m_feed.errorFlag());
    m_receiver = std::move(receiver);
    m_listeningCollection = collection;
    m_received.clear();
}

void PostgresDbManager::receive(RemoteChange change)
{
    if (!m_feed.hasGallery()) {
        throw std::runtime_error("No gallery is registered to apply the notification");
    }
    m_received.push_back(std::move(change));
}

std::string PostgresDbManager::tableOid(pqxx::work& work, const std::string& name)
{
    const pqxx::result result = work.exec(
        "SELECT c.oid FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname = 'public' AND c.relname = " +
        m_connection->quote(name));
    return result.empty() ? std::string() : result[0][0].as<std::string>();
}

void PostgresDbManager::registerMatcher(RemoteChangeTarget* gallery)
{
    m_feed.setGallery(gallery);
    if (gallery == nullptr) {
        try {
            m_feed.stop(PostgresChangeFeed::StopMode::kWait);
        } catch (const std::exception& e) {
            m_logger->error(e.what());  // called from the gallery's destructor
        }
    }
}

std::string PostgresDbManager::getFingerprint() const
{
    return m_fingerprintPrefix + std::to_string(static_cast<int>(getpid()));
}

bool PostgresDbManager::acceptsEnrolment(const Faceprint& faceprint, const std::string& identity)
{
    // The notification carries the template and the identity; its format and the server's
    // limit are shared with every peer, so what does not fit is refused here, saying what
    // would, rather than as the server's bare refusal of the whole write.
    const bool compressed = faceprint.model_options.fr_vector_compression;
    const NotificationPayload::InsertShape shape{getFingerprint().size(), faceprint.feature_vector.size(),
                                                 m_storedRecord.encrypted()};
    const std::size_t payload = NotificationPayload::insertTemplateBytes(shape, identity.size());
    if (payload <= NotificationPayload::kMaxBytes) {
        return true;
    }
    const std::optional<std::size_t> longest = NotificationPayload::longestIdentity(shape);
    m_logger->error("Cannot enrol an identity of " + std::to_string(identity.size()) +
                    " bytes: its PostgreSQL change notification would take " + std::to_string(payload) +
                    " bytes, over the server's limit of " + std::to_string(NotificationPayload::kMaxBytes) + "; " +
                    (longest ? "the longest identity that fits is " + std::to_string(*longest) + " bytes"
                             : std::string("no identity fits")) +
                    " with " + faceprint.model_name + " templates of " + std::to_string(shape.templateSlots) +
                    " slots (" + (compressed ? "compressed" : "uncompressed") + ") and database encryption " +
                    (shape.encrypted ? "on" : "off"));
    return false;
}

void PostgresDbManager::launchNotificationHandler()
{
    // The gallery is a function-local static destroyed at exit, after the tables libpqxx
    // builds lazily on first use (so after this store's first connection). A thread still
    // draining then would use them destroyed: an exit handler registered now, after they
    // exist, runs before they go and stops every thread and connection first.
    static std::once_flag exitHook;
    std::call_once(exitHook, [] { std::atexit(&PostgresDbManager::shutDownLiveStores); });
    // The receiver already listens: the read of the collection started it.
    m_feed.start();
}

PostgresDbManager::Drift PostgresDbManager::drain(std::vector<ResolvedChange>& changes)
{
    const std::lock_guard<std::mutex> lock(m_storeMutex);
    try {
        // libpqxx 6 hands out no notification at all on a connection it knows is broken.
        if (m_connection->is_open()) {
            int processed = 0;
            int handled = 0;
            do {
                handled = m_connection->await_notification(0, kDrainWaitMicroseconds);
                processed += handled;
            } while (handled > 0);
            if (processed > 0) {
                m_logger->debug("Postgres notifications processed: " + std::to_string(processed));
            }
        }
        if (!m_connection->is_open()) {
            throw pqxx::broken_connection("The Postgres notification connection is lost");
        }
        // A table dropped and created again under the same name is another collection: the
        // changes read refer to either, and the reload reads everything anew.
        pqxx::work work(*m_connection);
        if (tableOid(work, m_listeningCollection) != m_collectionOid) {
            m_received.clear();
            return Drift::kCollectionReplaced;
        }
        changes = resolveRemoteChanges(work);
        work.commit();
        return Drift::kNone;
    } catch (const pqxx::broken_connection& e) {
        m_logger->error(e.what());
        m_received.clear();
        return Drift::kConnectionLost;
    } catch (const std::exception& e) {
        m_logger->error(e.what());
        m_received.clear();
        return Drift::kNone;
    }
}

std::string PostgresDbManager::listenedCollection()
{
    const std::lock_guard<std::mutex> lock(m_storeMutex);
    return m_listeningCollection;
}

bool PostgresDbManager::reconnect(Util::TimerKiller& killer)
{
    std::string connectionString;
    {
        const std::lock_guard<std::mutex> lock(m_storeMutex);
        connectionString = m_connectionString;
    }
    return retryConnection(
        *m_logger, kReconnectRule, [&] { return replaceLostConnection(connectionString, killer); },
        [&](uint32_t milliseconds) {
            return !killer.waitUntilStopped(std::chrono::system_clock::now() +
                                            std::chrono::milliseconds(milliseconds));
        });
}

bool PostgresDbManager::replaceLostConnection(const std::string& connection_string, Util::TimerKiller& killer)
{
    auto fresh = std::make_unique<pqxx::connection>(connection_string);
    std::unique_ptr<pqxx::connection> lost;
    const std::lock_guard<std::mutex> lock(m_storeMutex);
    if (killer.isStopped()) {
        // Whoever stopped this thread connects by itself.
        PqxxCompat::closeConnection(*fresh);
        return false;
    }
    lost = std::move(m_connection);
    PqxxCompat::closeConnection(*lost);
    m_receiver.reset();  // after the close: no UNLISTEN goes to the lost connection
    m_connection = std::move(fresh);
    // The caller's next write may come before the reload: its statements are ready.
    prepareOnConnection(m_currentLayout);
    return true;
}

bool PostgresDbManager::readForReload(std::vector<Record>& records, CollectionMetadataInternal& metadata,
                                      std::string& loaded)
{
    const std::string collection = listenedCollection();
    try {
        if (doesCollectionExist(collection)) {
            m_logger->warn("Reloading collection \"" + collection + "\" to follow the database.");
            if (!readCurrentCollection(records, metadata)) {
                return false;
            }
            loaded = collection;
        } else {
            m_logger->warn("Collection \"" + collection +
                           "\" no longer exists in the database; it is no longer loaded.");
            setCurrentCollection(std::string());
        }
    } catch (const std::exception& e) {
        m_logger->error(std::string("Unable to reload the collection: ") + e.what());
        return false;
    }
    return true;
}

pqxx::result PostgresDbManager::rowsWithUUIDs(pqxx::work& work, const std::string& columns,
                                              const std::vector<std::string>& uuids)
{
    return PqxxCompat::execParams(
        work, "SELECT " + columns + " FROM " + table(m_listeningCollection) + " WHERE uuid = ANY($1::text[])",
        textArrayLiteral(uuids));
}

std::optional<std::vector<std::string>> PostgresDbManager::absentUUIDs(const std::vector<std::string>& uuids)
{
    std::vector<std::string> absent;
    if (uuids.empty()) {
        return absent;
    }
    const std::lock_guard<std::mutex> lock(m_storeMutex);
    try {
        pqxx::work work(*m_connection);
        const pqxx::result rows = rowsWithUUIDs(work, "uuid", uuids);
        std::unordered_set<std::string> stored;
        for (const pqxx::row& row : rows) {
            stored.insert(row[0].as<std::string>());
        }
        work.commit();
        std::copy_if(uuids.begin(), uuids.end(), std::back_inserter(absent),
                     [&](const std::string& uuid) { return stored.count(uuid) == 0; });
        return absent;
    } catch (const std::exception& e) {
        m_logger->error(std::string("Unable to check a removal by identity against the collection table: ") +
                        e.what());
        return std::nullopt;
    }
}

std::vector<ResolvedChange> PostgresDbManager::resolveRemoteChanges(pqxx::work& work)
{
    // Under m_storeMutex. Anyone who may connect can NOTIFY on the channel, so a change is
    // taken from the collection table, not from the payload: an insert only as its stored
    // row, a removal by UUID only once no row holds it. The rows of every UUID named in the
    // drain are read with one statement, so callers wait for the store mutex briefly. An
    // inserted row is checked once, by the codec, against the collection's metadata as it
    // is now (an empty gallery has none to hold it to).
    std::vector<ResolvedChange> changes;
    std::vector<RemoteChange> received;
    received.swap(m_received);
    if (received.empty()) {
        return changes;
    }
    std::vector<std::string> uuids;
    bool inserts = false;
    for (const RemoteChange& change : received) {
        if (change.kind != RemoteChange::Kind::kDeleteByIdentity) {
            uuids.push_back(change.key);
        }
        inserts = inserts || change.kind == RemoteChange::Kind::kInsert;
    }
    StoredRecord::Collection collection;
    if (inserts) {
        collection = m_storedRecord.collection(
            m_listeningCollection,
            readCollectionMetadata(work, m_listeningCollection + kMetadataSuffix, m_listeningLayout));
    }
    pqxx::result rows;
    std::unordered_map<std::string, pqxx::row> stored;
    if (!uuids.empty()) {
        rows = rowsWithUUIDs(work, "uuid, identity, template", uuids);
        for (const pqxx::row& row : rows) {
            stored.emplace(row["uuid"].as<std::string>(), row);
        }
    }
    for (RemoteChange& change : received) {
        ResolvedChange resolved{change.kind, std::move(change.key), {}};
        bool apply = false;
        try {
            const auto row = stored.find(resolved.key);
            switch (resolved.kind) {
            case RemoteChange::Kind::kInsert:
                if (row != stored.end()) {
                    const StoredRow storedRow(row->second, m_listeningLayout);
                    StoredRecord::Decoded decoded = m_storedRecord.decode(collection, storedRow.UUID,
                                                                          storedRow.identity(),
                                                                          storedRow.featureVector());
                    apply = decoded.record.has_value();
                    if (apply) {
                        resolved.records.push_back(std::move(*decoded.record));
                    }
                }
                break;
            case RemoteChange::Kind::kDeleteByUuid:
                apply = row == stored.end();
                break;
            case RemoteChange::Kind::kDeleteByIdentity:
                // Checked as it is applied, record by record against the gallery's records
                // of that identity (PostgresChangeFeed::removeAbsentOfIdentity).
                apply = true;
                break;
            }
        } catch (const pqxx::failure&) {
            throw;  // the work is unusable
        } catch (const std::exception& e) {
            m_logger->error(std::string("Ignoring a Postgres notification: ") + e.what());
        }
        if (apply) {
            changes.push_back(std::move(resolved));
        }
    }
    return changes;
}

}  // namespace Kestrova
