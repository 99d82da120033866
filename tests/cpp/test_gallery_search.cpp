// The gallery's blocks and searches against plain references: one-to-one similarities,
// the sequential top-n pass of a list ordered by similarity, the earliest record on ties.
// Teams of any size must give the same answers as the calling thread alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "matching/gallery_search.h"
#include "matching/matcher.h"
#include "matching/record_index.h"
#include "test_support.h"

namespace Kestrova {
namespace {

using TestSupport::unitVector;

// Packs the quantised values of a unit vector of 2 * slots values, two per slot.
std::vector<float> packedUnitVector(std::mt19937& rng, std::size_t slots)
{
    // Each value is scaled by 32768, clamped to the int16 range, then rounded half away from zero
    // by lround: 0.5 gives 16384, and 1.0 gives 32768, clamped to 32767.
    const std::vector<float> v = unitVector(rng, 2 * slots);
    std::vector<int16_t> q(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        q[i] = static_cast<int16_t>(std::lround(std::fmax(-32768.0f, std::fmin(32767.0f, v[i] * 32768.0f))));
    }
    std::vector<float> slotsOut(slots);
    // slots * sizeof(float) equals the 2 * slots int16 values' size, so the copy fills every slot
    // with two quantised values.
    std::memcpy(slotsOut.data(), q.data(), slots * sizeof(float));
    return slotsOut;
}

// One gallery in two forms: parallel plain lists read by the reference passes, and the
// GalleryBlocks read by the searches under test; entry i of the lists is the i-th record given to
// blocks.
struct Gallery {
    std::vector<std::vector<float>> vectors;
    std::vector<std::string> identities;
    std::vector<std::string> uuids;
    GalleryBlocks blocks;
};

// Records drawn from a small pool of templates, so many similarities tie exactly.
Gallery makeGallery(std::size_t count, std::size_t slots, bool packed, std::size_t people, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<std::vector<float>> pool;
    // Only 60 templates serve every record: 40000 records reuse each about 667 times, so equal
    // similarities are common and the tie rules get exercised.
    for (int i = 0; i < 60; ++i) {
        pool.push_back(packed ? packedUnitVector(rng, slots) : unitVector(rng, slots));
    }
    Gallery g;
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    // Identity names run p0 to p(people - 1), so many records share each name.
    std::uniform_int_distribution<std::size_t> person(0, people - 1);
    std::vector<DbManager::Record> records;
    for (std::size_t i = 0; i < count; ++i) {
        g.vectors.push_back(pool[pick(rng)]);
        g.identities.push_back("p" + std::to_string(person(rng)));
        g.uuids.push_back("u" + std::to_string(i));
        records.emplace_back(g.vectors.back(), g.identities.back(), g.uuids.back());
    }
    // The blocks are filled in one call from all records, with the float-slot count per record.
    g.blocks.assign(records, slots);
    return g;
}

float similarity(const std::vector<float>& probe, const std::vector<float>& record, bool packed)
{
    float s = 0.0f;
    Matcher::getSimilarity(probe, record, s, packed);
    return s;
}

// Starting at the threshold and replacing only on a strictly greater similarity means a record
// must exceed the threshold and the lowest index wins ties; index -1 means none exceeded it.
BestRecord referenceTop(const Gallery& g, const std::vector<float>& probe, bool packed, float threshold)
{
    BestRecord best{threshold, -1};
    for (std::size_t i = 0; i < g.vectors.size(); ++i) {
        const float s = similarity(probe, g.vectors[i], packed);
        if (s > best.similarity) {
            best = BestRecord{s, static_cast<long>(i)};
        }
    }
    return best;
}

// The sequential pass as written: one entry per identity, a new entry after its equals,
// the first of the smallest evicted, output from the greatest down.
std::vector<std::pair<float, std::string>> referenceTopN(const Gallery& g, const std::vector<float>& probe,
                                                         bool packed, std::size_t n, float threshold)
{
    // Entries order by similarity alone, so a multiset keeps equals in insertion order: insert
    // places a new entry after its equals, and begin() is the earliest of the smallest.
    struct Entry {
        float s;
        std::string identity;
        std::string uuid;
        bool operator<(const Entry& o) const { return s < o.s; }
    };
    std::multiset<Entry> list;
    std::map<std::string, std::multiset<Entry>::iterator> byIdentity;
    for (std::size_t i = 0; i < g.vectors.size(); ++i) {
        const float s = similarity(probe, g.vectors[i], packed);
        // Here a record equal to the threshold is kept, where referenceTop requires it to be
        // exceeded.
        if (s < threshold) {
            continue;
        }
        const auto known = byIdentity.find(g.identities[i]);
        if (known != byIdentity.end()) {
            // A listed identity is replaced only by a strictly greater similarity, and its new
            // entry goes after any equals.
            if (s > known->second->s) {
                list.erase(known->second);
                known->second = list.insert(Entry{s, g.identities[i], g.uuids[i]});
            }
        } else if (list.size() < n) {
            byIdentity[g.identities[i]] = list.insert(Entry{s, g.identities[i], g.uuids[i]});
        } else if (s > list.begin()->s) {
            byIdentity.erase(list.begin()->identity);
            list.erase(list.begin());
            byIdentity[g.identities[i]] = list.insert(Entry{s, g.identities[i], g.uuids[i]});
        }
    }
    std::vector<std::pair<float, std::string>> out;
    for (auto e = list.rbegin(); e != list.rend(); ++e) {
        // Reverse order puts the greatest first and, among equals, the later-inserted entry first;
        // similarities above 1 are capped at 1 before comparison with the candidates.
        out.emplace_back(std::fmin(e->s, 1.0f), e->identity + "/" + e->uuid);
    }
    return out;
}

// A default SearchMode with only the compressed flag set, from whether the records are packed.
SearchMode modeWith(bool packed)
{
    SearchMode mode;
    mode.compressed = packed;
    return mode;
}

// packed selects quantised int16 pairs over plain floats; slots is the number of floats per record
// either way.
struct SearchCase {
    bool packed;
    std::size_t slots;
};

// 40000 records of 64 float slots are 10 MB: enough for a team of five.
const SearchCase kSearchCases[] = {{false, 64}, {true, 64}};
constexpr std::size_t kLargeGallery = 40000;

TEST(GallerySearch, TopCandidateEqualsOnePassWithTheLowestIndexOnTies)
{
    for (const SearchCase& c : kSearchCases) {
        const Gallery g = makeGallery(kLargeGallery, c.slots, c.packed, 500, 21);
        // One thread against a team of six, which must give identical answers; probes 0, 7 and the
        // last are gallery records, so each meets at least its own record, threshold -1 admits
        // every record and 1.5 none.
        for (uint32_t threads : {1u, 6u}) {
            const SearchMode mode = modeWith(c.packed);
            SearchTeam team(threads);
            const GallerySearch search(g.blocks, mode, team);
            for (std::size_t p : {0ul, 7ul, kLargeGallery - 1}) {
                for (float threshold : {-1.0f, 0.3f, 1.5f}) {
                    const BestRecord expected = referenceTop(g, g.vectors[p], c.packed, threshold);
                    const BestRecord got = search.topCandidate(g.vectors[p], threshold);
                    EXPECT_EQ(got.index, expected.index) << "threads " << threads << " probe " << p;
                    // Similarities are compared exactly, not within a tolerance, so the search
                    // must reproduce the reference's float results bit for bit.
                    EXPECT_EQ(got.similarity, expected.similarity);
                }
            }
        }
    }
}

TEST(GallerySearch, BatchEqualsSingleProbes)
{
    for (const SearchCase& c : kSearchCases) {
        const Gallery g = makeGallery(kLargeGallery, c.slots, c.packed, 500, 22);
        std::mt19937 rng(5);
        std::vector<std::vector<float>> probes;
        // Every third probe is a gallery record (probe 3 is record 303), the rest fresh vectors;
        // batch counts of 1, 8 and 21 run below.
        for (std::size_t p = 0; p < 21; ++p) {  // blocks of probes and a remainder
            probes.push_back(p % 3 == 0 ? g.vectors[p * 101] : (c.packed ? packedUnitVector(rng, c.slots)
                                                                          : unitVector(rng, c.slots)));
        }
        for (uint32_t threads : {1u, 6u}) {
            const SearchMode mode = modeWith(c.packed);
            SearchTeam team(threads);
            const GallerySearch search(g.blocks, mode, team);
            for (std::size_t count : {1ul, 8ul, probes.size()}) {
                std::vector<const std::vector<float>*> batch;
                for (std::size_t p = 0; p < count; ++p) {
                    batch.push_back(&probes[p]);
                }
                // Each batch answer must equal the single-probe search for the same probe at the
                // same threshold, index and similarity alike.
                const std::vector<BestRecord> got = search.topCandidates(batch, 0.05f);
                ASSERT_EQ(got.size(), count);
                for (std::size_t p = 0; p < count; ++p) {
                    const BestRecord single = search.topCandidate(probes[p], 0.05f);
                    EXPECT_EQ(got[p].index, single.index) << "threads " << threads << " probe " << p;
                    EXPECT_EQ(got[p].similarity, single.similarity);
                }
            }
        }
    }
}

TEST(GallerySearch, TopIdentitiesEqualTheSequentialPassTiesIncluded)
{
    for (const SearchCase& c : kSearchCases) {
        const Gallery g = makeGallery(kLargeGallery, c.slots, c.packed, 300, 23);
        for (uint32_t threads : {1u, 6u}) {
            const SearchMode mode = modeWith(c.packed);
            SearchTeam team(threads);
            const GallerySearch search(g.blocks, mode, team);
            // n up to 400 exceeds the 300 names, so the list can hold every name above the
            // threshold; the probe is record n, e.g. record 40 for n = 40, and 0.99 leaves little
            // beyond near-copies of it.
            for (std::size_t n : {1ul, 2ul, 5ul, 40ul, 400ul}) {
                for (float threshold : {-1.0f, 0.0f, 0.2f, 0.99f}) {
                    const std::vector<float>& probe = g.vectors[n];
                    const auto expected = referenceTopN(g, probe, c.packed, n, threshold);
                    std::vector<Candidate> got;
                    const bool found = search.topIdentities(probe, static_cast<unsigned>(n), threshold, got);
                    // found must be true exactly when the reference lists anything.
                    EXPECT_EQ(found, !expected.empty());
                    ASSERT_EQ(got.size(), expected.size()) << "threads " << threads << " n " << n;
                    for (std::size_t k = 0; k < got.size(); ++k) {
                        EXPECT_EQ(got[k].similarity_measure, expected[k].first);
                        EXPECT_EQ(got[k].identity + "/" + got[k].UUID, expected[k].second)
                            << "threads " << threads << " n " << n << " threshold " << threshold << " rank " << k;
                    }
                }
            }
        }
    }
}

TEST(GallerySearch, EarlyStoppingEqualsTheCheckpointedPass)
{
    // kEarlyStoppingValues quantised values fit in half as many float slots.
    const std::size_t slots = kEarlyStoppingValues / 2;
    const Gallery g = makeGallery(kLargeGallery / 4, slots, true, 500, 24);
    SearchMode mode = modeWith(true);
    mode.earlyStopping = true;
    const float checkpoints[] = {-0.049f, 0.0249f, 0.1f, 0.2f};
    std::copy(std::begin(checkpoints), std::end(checkpoints), mode.checkpoints);
    SearchTeam team(6);
    const GallerySearch search(g.blocks, mode, team);
    const std::vector<float>& probe = g.vectors[3];
    for (float threshold : {0.5f, 0.0f, -1.0f}) {
        // The checkpointed sum of every record, abandoned ones left out.
        BestRecord expected{threshold, -1};
        for (std::size_t i = 0; i < g.vectors.size(); ++i) {
            float s = 0.0f;
            std::size_t from = 0;
            bool dropped = false;
            // The running sum is checked after every segment but the last: below the smaller of
            // the threshold and that segment's checkpoint, the record is abandoned; threshold 0.5
            // with checkpoint 0.1 drops a running sum of 0.05, while threshold 0.0 lowers that bar
            // to 0.0.
            for (std::size_t k = 0; k < kEarlyStoppingSegments && !dropped; ++k) {
                // Segment sums from the one-to-one form, over the segment's values only.
                std::vector<float> a(slots, 0.0f);
                std::vector<float> b(slots, 0.0f);
                for (std::size_t v = from; v < kEarlyStoppingBounds[k]; ++v) {
                    std::memcpy(reinterpret_cast<int16_t*>(a.data()) + v, reinterpret_cast<const int16_t*>(probe.data()) + v, 2);
                    std::memcpy(reinterpret_cast<int16_t*>(b.data()) + v, reinterpret_cast<const int16_t*>(g.vectors[i].data()) + v, 2);
                }
                s += similarity(a, b, true);
                dropped = k + 1 < kEarlyStoppingSegments && s < std::fmin(threshold, checkpoints[k]);
                from = kEarlyStoppingBounds[k];
            }
            // Abandoned records never compete, and strictly greater keeps the earliest record on
            // ties.
            if (!dropped && s > expected.similarity) {
                expected = BestRecord{s, static_cast<long>(i)};
            }
        }
        const BestRecord got = search.topCandidate(probe, threshold);
        EXPECT_EQ(got.index, expected.index) << threshold;
        EXPECT_EQ(got.similarity, expected.similarity) << threshold;
    }
}

TEST(GalleryBlocks, RemovalKeepsTheOrderTemplatesAndTextsOfTheRest)
{
    std::mt19937 rng(31);
    GalleryBlocks blocks;
    std::vector<std::vector<float>> vectors;
    // 53 records of 7 floats; every fourth (i = 0, 4, ..., 52) is named "gone", 14 in all.
    for (int i = 0; i < 53; ++i) {
        vectors.push_back(unitVector(rng, 7));
        blocks.append(vectors.back(), i % 4 == 0 ? "gone" : "id" + std::to_string(i), "u" + std::to_string(i));
    }
    // Nine floats in a gallery of 7-float records.
    blocks.append(unitVector(rng, 9), "odd", "u-odd");  // a damaged record: kept, never searched
    EXPECT_EQ(blocks.removeIdentity("gone"), 14u);
    // u51 belongs to id51, since 51 % 4 is 3; a second removal of a name already gone removes
    // nothing.
    EXPECT_EQ(blocks.removeUUID("u51"), 1u);
    EXPECT_EQ(blocks.removeUUID("none"), 0u);
    EXPECT_EQ(blocks.removeIdentity("gone"), 0u);
    // inOrder gives the storage indexes of the survivors in enrolment order, which the loop walks
    // alongside the original positions.
    const std::vector<std::size_t> order = blocks.inOrder();
    ASSERT_EQ(order.size(), blocks.size());
    std::size_t k = 0;
    for (int i = 0; i < 53; ++i) {
        if (i % 4 == 0 || i == 51) {
            continue;
        }
        EXPECT_EQ(blocks.identity(order[k]), "id" + std::to_string(i));
        EXPECT_EQ(blocks.UUID(order[k]), "u" + std::to_string(i));
        EXPECT_EQ(blocks.featureVector(order[k]), vectors[static_cast<std::size_t>(i)]);
        EXPECT_TRUE(blocks.searchable(order[k]));
        ++k;
    }
    // 53 records less 14 gone and u51 leave 38 survivors, plus the damaged record last: 39.
    ASSERT_EQ(blocks.size(), k + 1);
    EXPECT_EQ(blocks.identity(order[k]), "odd");
    EXPECT_FALSE(blocks.searchable(order[k]));
    // The block count is the record count divided by kBlockRecords, rounded up.
    EXPECT_EQ(blocks.blockCount(), (k + 1 + kBlockRecords - 1) / kBlockRecords);

    // The damaged record never matches, even a probe of its own size.
    const SearchMode mode;
    SearchTeam team(1);
    const GallerySearch search(blocks, mode, team);
    // The search built above probes the first survivor's own vector and must return that record
    // even at threshold -1, while a 9-float probe matches nothing.
    EXPECT_EQ(search.topCandidate(blocks.featureVector(order[0]), -1.0f).index, static_cast<long>(order[0]));
    EXPECT_EQ(search.topCandidate(unitVector(rng, 9), -1.0f).index, -1);

    // Appends after removal land in clean lanes; emptied, the gallery takes a new size.
    blocks.append(vectors[1], "late", "u-late");
    // The appended record is last both by storage index and in enrolment order.
    EXPECT_EQ(blocks.featureVector(blocks.size() - 1), vectors[1]);
    EXPECT_EQ(blocks.inOrder().back(), blocks.size() - 1);
    // Removes whatever record sits at storage index 0 until none is left.
    while (blocks.size() != 0) {
        blocks.removeUUID(std::string(blocks.UUID(0)));
    }
    EXPECT_EQ(blocks.size(), 0u);
    // Once emptied, a 2-float record sets the slot count to 2, and the search built earlier
    // answers at the new size: (0.6, 0.8) with itself gives 0.36 + 0.64 = 1.0 > 0.5, record 0.
    blocks.append({0.6f, 0.8f}, "two", "u2");
    EXPECT_EQ(blocks.slots(), 2u);
    EXPECT_EQ(search.topCandidate({0.6f, 0.8f}, 0.5f).index, 0);
}

// Random enrolments and removals by UUID and by identity between searches: every answer
// equals a plain pass over the surviving records in enrolment order, ties included (the
// records share a small pool of templates), as do the listing and the lookups by identity.
TEST(GalleryBlocks, InterleavedEnrolmentsAndRemovalsAnswerAsBruteForce)
{
    for (const SearchCase& c : kSearchCases) {
        // Starts from 6000 records of 40 names while the steps draw names p0 to p49, so some steps
        // enrol or remove names that have no records yet; the pool is the first 60 vectors.
        Gallery live = makeGallery(6000, c.slots, c.packed, 40, 41);  // enough for a team of three
        std::mt19937 rng(42);
        std::vector<std::vector<float>> pool(live.vectors.begin(), live.vectors.begin() + 60);
        std::uniform_int_distribution<int> action(0, 9);
        std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
        std::uniform_int_distribution<int> person(0, 49);
        const SearchMode mode = modeWith(c.packed);
        SearchTeam team(6);
        const GallerySearch search(live.blocks, mode, team);
        std::size_t enrolled = 0;
        for (int step = 0; step < 3000; ++step) {
            // Draws 0 to 4 enrol, 5 to 7 remove one UUID, 8 and 9 remove a whole name; an empty
            // gallery always enrols, so the victim draw has a range.
            const int a = action(rng);
            if (a < 5 || live.vectors.empty()) {
                live.vectors.push_back(pool[pick(rng)]);
                live.identities.push_back("p" + std::to_string(person(rng)));
                live.uuids.push_back("e" + std::to_string(enrolled++));
                live.blocks.append(live.vectors.back(), live.identities.back(), live.uuids.back());
            } else if (a < 8) {
                const std::size_t victim = std::uniform_int_distribution<std::size_t>(0, live.uuids.size() - 1)(rng);
                ASSERT_EQ(live.blocks.removeUUID(live.uuids[victim]), 1u);
                live.vectors.erase(live.vectors.begin() + static_cast<long>(victim));
                live.identities.erase(live.identities.begin() + static_cast<long>(victim));
                live.uuids.erase(live.uuids.begin() + static_cast<long>(victim));
            } else {
                const std::string who = "p" + std::to_string(person(rng));
                std::size_t expected = 0;
                // Walking backwards keeps erasures from shifting entries not yet visited.
                for (std::size_t i = live.identities.size(); i-- > 0;) {
                    if (live.identities[i] == who) {
                        live.vectors.erase(live.vectors.begin() + static_cast<long>(i));
                        live.identities.erase(live.identities.begin() + static_cast<long>(i));
                        live.uuids.erase(live.uuids.begin() + static_cast<long>(i));
                        ++expected;
                    }
                }
                ASSERT_EQ(live.blocks.removeIdentity(who), expected) << who;
            }
            // Full comparisons run at steps 0, 250, ..., 2750.
            if (step % 250 != 0) {
                continue;
            }
            ASSERT_EQ(live.blocks.size(), live.uuids.size());
            const std::vector<std::size_t> order = live.blocks.inOrder();
            for (std::size_t i = 0; i < order.size(); ++i) {
                // The plain lists stay in enrolment order through erase; storage indexes can
                // differ from those positions after removals, so records are matched through
                // inOrder.
                ASSERT_EQ(live.blocks.UUID(order[i]), live.uuids[i]) << "step " << step;
                ASSERT_EQ(live.blocks.identity(order[i]), live.identities[i]);
                const std::vector<float> stored = live.blocks.featureVector(order[i]);
                ASSERT_EQ(std::memcmp(stored.data(), live.vectors[i].data(), stored.size() * sizeof(float)), 0);
            }
            std::vector<std::string> ofIdentity;
            // withIdentity must list p7's records in enrolment order.
            for (const std::size_t i : live.blocks.withIdentity("p7")) {
                ofIdentity.emplace_back(live.blocks.UUID(i));
            }
            std::vector<std::string> expectedOfIdentity;
            for (std::size_t i = 0; i < live.identities.size(); ++i) {
                if (live.identities[i] == "p7") {
                    expectedOfIdentity.push_back(live.uuids[i]);
                }
            }
            EXPECT_EQ(ofIdentity, expectedOfIdentity);
            const std::vector<float>& probe = pool[pick(rng)];
            for (float threshold : {-1.0f, 0.1f}) {
                const BestRecord expected = referenceTop(live, probe, c.packed, threshold);
                const BestRecord got = search.topCandidate(probe, threshold);
                // The search's index is a storage index and the reference's an enrolment position,
                // so the two are compared through their UUIDs.
                ASSERT_EQ(got.index < 0, expected.index < 0);
                EXPECT_EQ(got.similarity, expected.similarity);
                if (got.index >= 0) {
                    EXPECT_EQ(live.blocks.UUID(static_cast<std::size_t>(got.index)),
                              live.uuids[static_cast<std::size_t>(expected.index)])
                        << "step " << step;
                }
                // Nine copies of one probe; every batch answer must equal the single search's
                // index.
                const std::vector<const std::vector<float>*> batch(9, &probe);
                for (const BestRecord& b : search.topCandidates(batch, threshold)) {
                    EXPECT_EQ(b.index, got.index);
                }
                for (std::size_t n : {1ul, 3ul, 20ul}) {
                    const auto expectedTop = referenceTopN(live, probe, c.packed, n, threshold);
                    std::vector<Candidate> top;
                    search.topIdentities(probe, static_cast<unsigned>(n), threshold, top);
                    ASSERT_EQ(top.size(), expectedTop.size());
                    for (std::size_t k = 0; k < top.size(); ++k) {
                        EXPECT_EQ(top[k].similarity_measure, expectedTop[k].first);
                        EXPECT_EQ(top[k].identity + "/" + top[k].UUID, expectedTop[k].second)
                            << "step " << step << " n " << n << " rank " << k;
                    }
                }
            }
        }
    }
}

// Few keys with many records each make long probe runs that wrap around their tables.
TEST(RecordIndex, AgreesWithAMultimapThroughInsertsErasesAndMoves)
{
    std::mt19937 rng(51);
    std::vector<std::string> keys;
    for (int k = 0; k < 40; ++k) {
        keys.push_back("key" + std::to_string(k));
    }
    RecordIndex index;
    std::vector<std::size_t> keyAt;  // by position, as the gallery keeps them: removal moves the last
    const auto check = [&] {
        for (std::size_t k = 0; k < keys.size(); ++k) {
            std::multiset<std::size_t> expected;
            for (std::size_t p = 0; p < keyAt.size(); ++p) {
                if (keyAt[p] == k) {
                    expected.insert(p);
                }
            }
            std::multiset<std::size_t> got;
            // candidates may also return positions holding other keys, which are filtered out;
            // each real position must appear exactly once.
            for (const std::size_t p : index.candidates(keys[k])) {
                if (p < keyAt.size() && keyAt[p] == k) {
                    got.insert(p);
                }
            }
            ASSERT_EQ(got, expected) << keys[k];
        }
    };
    // Two of three steps insert, so about 10000 positions remain over 40 keys, around 250 per key.
    for (int step = 0; step < 30000; ++step) {
        if (keyAt.empty() || rng() % 3 != 0) {
            keyAt.push_back(rng() % keys.size());
            index.insert(keys[keyAt.back()], keyAt.size() - 1);
        } else {
            const std::size_t victim = rng() % keyAt.size();
            const std::size_t last = keyAt.size() - 1;
            index.erase(keys[keyAt[victim]], victim);
            if (victim != last) {
                // The last position fills the victim's place, mirroring keyAt, so positions stay
                // dense from 0.
                index.move(keys[keyAt[last]], last, victim);
                keyAt[victim] = keyAt[last];
            }
            keyAt.pop_back();
        }
        // Checked at steps 0, 5000, ..., 25000 and once more after the loop.
        if (step % 5000 == 0) {
            check();
        }
    }
    check();
    index.clear();
    // After clear, no key returns any candidate.
    EXPECT_TRUE(index.candidates(keys[0]).empty());
}

}  // namespace
}  // namespace Kestrova
