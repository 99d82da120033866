// The gallery after a database connection that stays lost past its reconnection rule: no
// answer from the records held before, an error naming the lost connection instead, and
// the collection loaded before back by itself at the first call once the server answers.
// The store is a stand-in that behaves as the PostgreSQL store does towards the gallery
// (a failed connection attempt forgets the current collection and the connection string);
// the rule is two attempts 1 ms apart instead of a minute.
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>
#include <pqxx/except>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "matching/cppmatcher.h"
#include "test_support.h"

namespace Kestrova {
namespace {

// Length of every test feature vector made by makeFaceprint.
constexpr std::size_t kSlots = 128;
constexpr ReconnectRule kQuickRule{2, 1};

// What the stand-in server holds, shared by the test and the store.
struct FakeServer {
    // Cleared by a test to start an outage and set again to end it; the store checks it through
    // reach.
    bool up = true;
    DbManager::CollectionMetadataInternal metadata;
    // Ordered by UUID, so loads and listings return rows in UUID order, not enrolment order.
    std::map<std::string, DbManager::Record> rows;  // by UUID
};

// Keeps its rows in the shared FakeServer, not in itself, so data enrolled before an outage is
// still there when the gallery reloads after it. Every override except
// getDatabaseConnectionString, isInitialized and isCollectionInitialized calls reach and so throws
// while the server is down.
class FakeStore : public DbManager {
public:
    FakeStore(std::shared_ptr<FakeServer> server, std::shared_ptr<spdlog::logger> logger,
              const ConfigurationOptions& options)
        : DbManager(std::move(logger), options), m_server(std::move(server))
    {
    }

    // Reports the string from the last successful createConnection, and false once a failed
    // attempt has emptied it.
    bool getDatabaseConnectionString(std::string& connection_string) override
    {
        connection_string = m_connectionString;
        return !m_connectionString.empty();
    }
    // Adds to the caller's map without clearing it, one entry per row keyed by identity with the
    // UUID as value. A throw from reach leaves the map unchanged.
    bool getCollectionIdentities(const std::string& /*collection_name*/,
                                 std::unordered_multimap<std::string, std::string>& identities) override
    {
        reach();
        for (const auto& [uuid, record] : m_server->rows) {
            identities.emplace(record.identity, uuid);
        }
        return true;
    }
    // Leaves the output untouched; only whether the server answers matters to these tests.
    bool getCollectionMetadata(const std::string& /*collection_name*/, CollectionMetadata& /*metadata*/) override
    {
        reach();
        return true;
    }
    bool getCollectionNames(std::vector<std::string>& collection_names) override
    {
        reach();
        collection_names.push_back(kCollection);
        return true;
    }
    bool createConnection(const std::string& connection_string) override
    {
        // Both fields are cleared before reach, so an attempt that throws leaves no connection
        // string and no current collection. They are set again only once the server has answered.
        m_current.clear();
        m_connectionString.clear();
        reach();
        m_connectionString = connection_string;
        return true;
    }
    bool createCollection(CollectionMetadataInternal& /*metadata*/, const std::string& /*collection_name*/) override
    {
        reach();
        return true;
    }
    bool loadCollection(std::vector<Record>& records, CollectionMetadataInternal& metadata,
                        const std::string& collection_name) override
    {
        // The current name is cleared before reach for the same reason. On success the method
        // appends every server row, copies the stored metadata and records the name, which makes
        // isCollectionInitialized true.
        m_current.clear();
        reach();
        for (const auto& row : m_server->rows) {
            records.push_back(row.second);
        }
        metadata = m_server->metadata;
        m_current = collection_name;
        return true;
    }
    bool deleteCollection(const std::string& /*collection_name*/) override
    {
        reach();
        return true;
    }
    bool enrollIdentity(const Faceprint& faceprint, const std::string& identity, std::string& UUID) override
    {
        reach();
        UUID = generateUUID();
        // The new row goes to the shared server, so a later loadCollection returns it too.
        m_server->rows.emplace(UUID, Record(faceprint.feature_vector, identity, UUID));
        return true;
    }
    bool removeByUUID(const std::string& UUID) override
    {
        reach();
        m_server->rows.erase(UUID);
        return true;
    }
    bool removeByIdentity(const std::string& /*identity*/) override
    {
        // Reaches the server but removes nothing from it.
        reach();
        return true;
    }
    bool writeCollectionMetadata(const CollectionMetadataInternal& metadata) override
    {
        reach();
        m_server->metadata = metadata;
        return true;
    }
    bool isInitialized() override { return true; }
    bool isCollectionInitialized() override { return !m_current.empty(); }

    static constexpr const char* kCollection = "faces";

private:
    void reach() const
    {
        if (!m_server->up) {
            throw pqxx::broken_connection("connection to server refused");
        }
    }

    std::shared_ptr<FakeServer> m_server;
    std::string m_connectionString;
    // Name from the last successful loadCollection, empty otherwise or after a failed connection
    // or load.
    std::string m_current;
};

// Draws a unit vector of kSlots entries from the given generator, so faceprints made from the same
// seed repeat across runs.
Faceprint makeFaceprint(std::mt19937& rng)
{
    Faceprint fp;
    fp.feature_vector = TestSupport::unitVector(rng, kSlots);
    fp.model_name = "lite";
    fp.sdk_version = "0.32.13318";
    return fp;
}

class LostConnection : public ::testing::Test {
protected:
    // Every test starts from the same state: connected, collection loaded, ann enrolled and stored
    // on the server, then an outage. Enrolling bob fails with the store's own exception, so bob is
    // never stored.
    LostConnection()
    {
        ConfigurationOptions options;
        options.fr_model = FacialRecognitionModel::LITE;
        options.dbms = DatabaseManagementSystem::POSTGRESQL;
        m_gallery = std::make_unique<CppMatcher>(options, m_logger,
                                                 std::make_unique<FakeStore>(m_server, m_logger, options), kQuickRule);
        EXPECT_EQ(m_gallery->createDatabaseConnection("host=db dbname=faces", m_logger), ErrorCode::NO_ERROR);
        EXPECT_EQ(m_gallery->loadCollection(FakeStore::kCollection), ErrorCode::NO_ERROR);
        std::string uuid;
        EXPECT_EQ(m_gallery->enrollIdentity(m_ann, "ann", uuid), ErrorCode::NO_ERROR);
        // The outage: the next store call gives up after the rule's attempts.
        m_server->up = false;
        std::string lost;
        EXPECT_THROW(m_gallery->enrollIdentity(makeFaceprint(m_rng), "bob", lost), pqxx::broken_connection);
    }

    std::string topIdentity()
    {
        // Searches with ann's own faceprint at threshold 0.5, so once the collection is loaded
        // again the top candidate expected is ann.
        Candidate candidate;
        bool found = false;
        EXPECT_EQ(m_gallery->identifyTopCandidate(m_ann, candidate, found, 0.5f), ErrorCode::NO_ERROR);
        EXPECT_TRUE(found);
        return candidate.identity;
    }

    // Members are initialised in declaration order before the constructor body runs. m_ann draws
    // from m_rng, and the store and gallery need m_logger and m_server, so this order must stay.
    std::shared_ptr<spdlog::logger> m_logger =
        std::make_shared<spdlog::logger>("lost_test", std::make_shared<spdlog::sinks::null_sink_mt>());
    std::mt19937 m_rng{7};
    Faceprint m_ann = makeFaceprint(m_rng);
    std::shared_ptr<FakeServer> m_server = std::make_shared<FakeServer>();
    std::unique_ptr<CppMatcher> m_gallery;
};

// Passes only if the call throws a std::runtime_error with exactly this message; returning
// normally is a failure. An exception not derived from std::runtime_error leaves the helper and
// fails the test.
void expectLostConnection(const std::function<void()>& call, const char* what)
{
    try {
        call();
        ADD_FAILURE() << what << " answered during the outage";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Database connection lost; collection \"faces\" is loaded again once the database answers")
            << what;
    }
}

TEST_F(LostConnection, EveryCallNamesTheLostConnectionUntilTheServerAnswers)
{
    Candidate candidate;
    bool found = false;
    std::unordered_multimap<std::string, std::string> identities;
    std::string uuid;
    unsigned int removed = 0;
    for (int round = 0; round < 2; ++round) {  // the second round finds the gallery emptied
        expectLostConnection([&] { m_gallery->identifyTopCandidate(m_ann, candidate, found, 0.5f); }, "identify");
        expectLostConnection([&] { m_gallery->getCollectionIdentities(FakeStore::kCollection, identities); },
                             "identities");
        expectLostConnection([&] { m_gallery->enrollIdentity(m_ann, "carl", uuid); }, "enrolment");
        expectLostConnection([&] { m_gallery->removeByIdentity("ann", removed); }, "removal");
    }
    // The failed listings added nothing, so the map is still empty after both rounds.
    EXPECT_TRUE(identities.empty());
}

TEST_F(LostConnection, TheLoadedCollectionComesBackAtTheNextSearch)
{
    // Ending the outage is enough: the search itself reloads the collection, and ann is found from
    // the row enrolled before the outage.
    m_server->up = true;
    EXPECT_EQ(topIdentity(), "ann");
}

TEST_F(LostConnection, TheLoadedCollectionComesBackAtTheNextListingAfterFailedCalls)
{
    std::unordered_multimap<std::string, std::string> identities;
    expectLostConnection([&] { m_gallery->getCollectionIdentities(FakeStore::kCollection, identities); },
                         "identities");
    m_server->up = true;
    // The first answered call reloads the collection before listing. Exactly one entry shows that
    // ann's row came back and bob's failed enrolment stored nothing.
    EXPECT_EQ(m_gallery->getCollectionIdentities(FakeStore::kCollection, identities), ErrorCode::NO_ERROR);
    ASSERT_EQ(identities.size(), 1u);
    EXPECT_EQ(identities.begin()->first, "ann");
    // The reload done by the listing also serves the search that follows.
    EXPECT_EQ(topIdentity(), "ann");
}

TEST_F(LostConnection, ConnectingAnewForgetsTheLostConnection)
{
    m_server->up = true;
    // A new connection string replaces the lost one, and the gallery no longer reloads the old
    // collection by itself. Identification then fails with the message for a gallery that has no
    // collection loaded.
    EXPECT_EQ(m_gallery->createDatabaseConnection("host=db dbname=other", m_logger), ErrorCode::NO_ERROR);
    Candidate candidate;
    bool found = false;
    try {
        m_gallery->identifyTopCandidate(m_ann, candidate, found, 0.5f);
        ADD_FAILURE() << "identified without a loaded collection";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error: createLoadCollection must be called before running identification function");
    }
}

}  // namespace
}  // namespace Kestrova
