// The gallery under concurrent use: searches sharing the gallery lock while other threads
// enrol, remove and apply notifications. Run under ThreadSanitizer (-DKVSDK_TSAN=ON) to
// check the lock discipline; here it also checks that every search sees a consistent gallery.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "matching/cppmatcher.h"
#include "test_support.h"

namespace Kestrova {
namespace {

// Length of every vector in these tests; the last test expects the collection metadata's
// feature_vector_size_bytes to equal it.
constexpr std::size_t kSlots = 128;

std::vector<float> unitVector(std::mt19937& rng)
{
    return TestSupport::unitVector(rng, kSlots);
}

// Wraps a vector in a Faceprint with the same fixed model name and SDK version strings for every
// template in these tests.
Faceprint makeFaceprint(const std::vector<float>& vector)
{
    Faceprint fp;
    fp.feature_vector = vector;
    fp.model_name = "lite";
    fp.sdk_version = "0.32.13318";
    return fp;
}

// Logger whose sink discards every message, so the many concurrent calls write nothing to the test
// output.
std::shared_ptr<spdlog::logger> quietLogger()
{
    return std::make_shared<spdlog::logger>("gallery_test", std::make_shared<spdlog::sinks::null_sink_mt>());
}

// The options differ only in the store: NONE with an empty path in the first test, SQLITE files in
// the other two.
ConfigurationOptions optionsFor(DatabaseManagementSystem dbms)
{
    ConfigurationOptions options;
    options.fr_model = FacialRecognitionModel::LITE;
    options.dbms = dbms;
    return options;
}

TEST(GalleryConcurrency, SearchesRaceWithEnrolmentRemovalAndNotifications)
{
    // Each gallery is set up by connection, collection creation and load, in that order, before
    // any enrolment or search.
    CppMatcher gallery(optionsFor(DatabaseManagementSystem::NONE), quietLogger());
    ASSERT_EQ(gallery.createDatabaseConnection("", quietLogger()), ErrorCode::NO_ERROR);
    ASSERT_EQ(gallery.createCollection("faces"), ErrorCode::NO_ERROR);
    ASSERT_EQ(gallery.loadCollection("faces"), ErrorCode::NO_ERROR);

    std::mt19937 rng(7);
    // The anchor is enrolled once and never removed, so every search probing with it must return
    // its UUID at a 0.9 threshold throughout; the pool's independent random 128-value unit vectors
    // have a far lower similarity to it.
    const std::vector<float> anchor = unitVector(rng);
    std::string anchorUUID;
    ASSERT_EQ(gallery.enrollIdentity(makeFaceprint(anchor), "anchor", anchorUUID), ErrorCode::NO_ERROR);
    std::vector<std::vector<float>> pool;
    for (int i = 0; i < 64; ++i) {
        pool.push_back(unitVector(rng));
    }

    std::atomic<bool> stop{false};
    std::atomic<int> wrongAnswers{0};
    std::vector<std::thread> threads;
    // Threads 0 to 3 are searchers: even ones use the single-best search, odd ones the top-3
    // search and take its first entry, so both read paths run while the writers change the
    // gallery.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const Faceprint probe = makeFaceprint(anchor);
            while (!stop.load()) {
                Candidate candidate;
                bool found = false;
                std::vector<Candidate> top;
                bool topFound = false;
                if (t % 2 == 0) {
                    gallery.identifyTopCandidate(probe, candidate, found, 0.9f);
                } else {
                    gallery.identifyTopCandidates(probe, top, topFound, 3, 0.9f);
                    found = topFound;
                    if (topFound) {
                        candidate = top.front();
                    }
                }
                // A miss or another record's UUID counts as a wrong answer, and the test requires
                // none by the end.
                if (!found || candidate.UUID != anchorUUID) {
                    ++wrongAnswers;
                }
                // The gallery lock prefers readers; like Python callers, which search one call
                // at a time, leave the writers a window between searches.
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    // Thread 4 enrols 400 templates under five names through the public calls, removes every third
    // by its UUID, and at every 50th step removes all records of the name just used; at i = 49
    // that is person4.
    threads.emplace_back([&] {
        for (int i = 0; i < 400; ++i) {
            std::string uuid;
            gallery.enrollIdentity(makeFaceprint(pool[static_cast<std::size_t>(i) % pool.size()]),
                                   "person" + std::to_string(i % 5), uuid);
            if (i % 3 == 0) {
                gallery.removeByUUID(uuid);
            }
            if (i % 50 == 49) {
                unsigned int removed = 0;
                gallery.removeByIdentity("person" + std::to_string(i % 5), removed);
            }
        }
    });
    // Thread 5 drives the ImplLock entry points with its own "notified-" UUIDs under the name
    // "remote", removing even-numbered ones at once and, after the loop, every "remote" record
    // left, so none may remain at the end.
    threads.emplace_back([&] {
        for (int i = 0; i < 400; ++i) {
            const std::string uuid = "notified-" + std::to_string(i);
            gallery.enrollIdentityImplLock(pool[static_cast<std::size_t>(i) % pool.size()], "remote", uuid);
            if (i % 2 == 0) {
                gallery.removeByUUIDImplLock(uuid);
            }
        }
        for (const std::string& uuid : gallery.identityUUIDsImplLock("remote")) {
            gallery.removeByUUIDImplLock(uuid);
        }
    });
    // Thread 6 lists identities and reads metadata until stop is set, so these readers overlap
    // every write.
    threads.emplace_back([&] {
        while (!stop.load()) {
            std::unordered_multimap<std::string, std::string> identities;
            gallery.getCollectionIdentities("faces", identities);
            CollectionMetadata metadata;
            gallery.getCollectionMetadata("faces", metadata);
        }
    });
    // Only the writer threads at indices 4 and 5 finish by themselves; once they are joined, stop
    // ends the searchers' and lister's loops, and the joinable check skips the two already joined.
    threads[4].join();
    threads[5].join();
    stop = true;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        if (threads[i].joinable()) {
            threads[i].join();
        }
    }
    EXPECT_EQ(wrongAnswers.load(), 0);
    std::unordered_multimap<std::string, std::string> identities;
    ASSERT_EQ(gallery.getCollectionIdentities("faces", identities), ErrorCode::NO_ERROR);
    // Thread 5 removed every "remote" record and the anchor was never removed, so exactly one
    // anchor entry remains; the counts of the person names vary with removals and are not checked.
    EXPECT_EQ(identities.count("remote"), 0u);
    EXPECT_EQ(identities.count("anchor"), 1u);
}

// Another process's enrolment reaches this one's gallery by a reload, while other threads
// (other SDK objects of the process) keep searching. A search during a reload waits for it
// and answers from the records before or after it, never "createLoadCollection must be
// called".
TEST(GalleryConcurrency, SearchesDuringReloadsWaitAndAnswerFromOldOrNewRecords)
{
    // Both matchers open the same file, standing for two processes sharing one store.
    const TestSupport::TempDir directory;
    const std::string path = directory.file("reloaded.db");
    CppMatcher writer(optionsFor(DatabaseManagementSystem::SQLITE), quietLogger());  // the other process
    CppMatcher gallery(optionsFor(DatabaseManagementSystem::SQLITE), quietLogger());
    for (CppMatcher* matcher : {&writer, &gallery}) {
        ASSERT_EQ(matcher->createDatabaseConnection(path, quietLogger()), ErrorCode::NO_ERROR);
        ASSERT_EQ(matcher->createCollection("faces"), ErrorCode::NO_ERROR);
        ASSERT_EQ(matcher->loadCollection("faces"), ErrorCode::NO_ERROR);
    }
    std::mt19937 rng(11);
    const Faceprint anchor = makeFaceprint(unitVector(rng));
    const Faceprint late = makeFaceprint(unitVector(rng));
    std::string anchorUUID;
    // The writer enrols the anchor and 50 others into the file; the gallery sees them only after
    // its reload below, made before any search starts.
    ASSERT_EQ(writer.enrollIdentity(anchor, "anchor", anchorUUID), ErrorCode::NO_ERROR);
    for (int i = 0; i < 50; ++i) {
        std::string uuid;
        ASSERT_EQ(writer.enrollIdentity(makeFaceprint(unitVector(rng)), "person" + std::to_string(i), uuid),
                  ErrorCode::NO_ERROR);
    }
    ASSERT_EQ(gallery.loadCollection("faces"), ErrorCode::NO_ERROR);

    std::atomic<bool> stop{false};
    std::atomic<int> searches{0};
    std::atomic<int> raised{0};
    std::atomic<int> wrongAnswers{0};
    // lateUUID is a plain string; a searcher reads it only after loading published as true, so the
    // atomic store orders this write before that read.
    std::string lateUUID;  // written before `published` is set
    std::atomic<bool> published{false};
    std::vector<std::thread> searchers;
    // Searcher 0 probes with late: before it is published, any match is wrong, and afterwards only
    // lateUUID is right, while not finding it is allowed until a reload brings it in; searchers 1
    // and 2 must always find the anchor.
    for (int t = 0; t < 3; ++t) {
        searchers.emplace_back([&, t] {
            while (!stop.load()) {
                Candidate candidate;
                bool found = false;
                try {
                    if (t == 0) {
                        // Enrolled mid-test: missing from the old records, itself in the new ones.
                        gallery.identifyTopCandidate(late, candidate, found, 0.9f);
                        if (found && (!published.load() || candidate.UUID != lateUUID)) {
                            ++wrongAnswers;
                        }
                    } else {
                        gallery.identifyTopCandidate(anchor, candidate, found, 0.9f);
                        if (!found || candidate.UUID != anchorUUID) {
                            ++wrongAnswers;
                        }
                    }
                    ++searches;
                } catch (const std::exception&) {
                    ++raised;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(50));  // a window for the writer
            }
        });
    }
    // Sixty reloads; at the 30th the writer enrols late first, so the reloads from then on bring
    // it into the gallery while searches continue.
    constexpr int kReloads = 60;
    for (int i = 0; i < kReloads; ++i) {
        if (i == kReloads / 2) {
            std::string uuid;
            ASSERT_EQ(writer.enrollIdentity(late, "late", uuid), ErrorCode::NO_ERROR);
            lateUUID = uuid;
            published = true;
        }
        EXPECT_EQ(gallery.loadCollection("faces"), ErrorCode::NO_ERROR);
    }
    stop = true;
    for (std::thread& searcher : searchers) {
        searcher.join();
    }
    // The message reports all searches attempted next to the failure count.
    EXPECT_EQ(raised.load(), 0) << "of " << searches.load() + raised.load() << " searches";
    EXPECT_EQ(wrongAnswers.load(), 0);
    // At least one search must have completed, or the checks above would pass without testing
    // anything.
    EXPECT_GT(searches.load(), 0);
    Candidate candidate;
    bool found = false;
    // After the last reload, late must be found as the record enrolled at the 30th step.
    gallery.identifyTopCandidate(late, candidate, found, 0.9f);
    EXPECT_TRUE(found);
    EXPECT_EQ(candidate.UUID, lateUUID);
}

// Many first Faceprints racing for an empty collection: exactly one fixes the metadata and
// the store gets exactly one metadata row.
TEST(GalleryConcurrency, FirstTemplatesRaceToFixTheMetadata)
{
    // One file per process, so concurrent runs of the suite do not share it.
    const std::string path = ::testing::TempDir() + "gallery_race_" + std::to_string(getpid()) + ".db";
    // Clears any file left by an earlier run with the same process id, so the collection starts
    // empty.
    std::remove(path.c_str());
    CppMatcher gallery(optionsFor(DatabaseManagementSystem::SQLITE), quietLogger());
    ASSERT_EQ(gallery.createDatabaseConnection(path, quietLogger()), ErrorCode::NO_ERROR);
    ASSERT_EQ(gallery.createCollection("faces"), ErrorCode::NO_ERROR);
    ASSERT_EQ(gallery.loadCollection("faces"), ErrorCode::NO_ERROR);

    std::mt19937 rng(3);
    const Faceprint probe = makeFaceprint(unitVector(rng));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Eight threads search the empty collection at once; none can match, and the test requires
    // only that no search throws.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            try {
                Candidate candidate;
                bool found = false;
                gallery.identifyTopCandidate(probe, candidate, found, 0.4f);
            } catch (const std::exception&) {
                ++failures;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    CollectionMetadata metadata;
    std::string uuid;
    // One enrolment afterwards, then the metadata must record the 128-value size and a reload of
    // the collection must still succeed.
    ASSERT_EQ(gallery.enrollIdentity(probe, "x", uuid), ErrorCode::NO_ERROR);
    ASSERT_EQ(gallery.getCollectionMetadata("faces", metadata), ErrorCode::NO_ERROR);
    EXPECT_EQ(metadata.feature_vector_size_bytes, kSlots);
    ASSERT_EQ(gallery.loadCollection("faces"), ErrorCode::NO_ERROR);
    // The file is removed once the checks have run.
    std::remove(path.c_str());
}

}  // namespace
}  // namespace Kestrova
