// The gallery's blocks and searches against plain references: one-to-one similarities,
// the sequential top-n pass of a list ordered by similarity, lowest index on ties. Teams
// of any size must give the same answers as the calling thread alone.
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
#include "test_support.h"

namespace Kestrova {
namespace {

using TestSupport::unitVector;

// Packs the quantised values of a unit vector of 2 * slots values, two per slot.
std::vector<float> packedUnitVector(std::mt19937& rng, std::size_t slots)
{
    const std::vector<float> v = unitVector(rng, 2 * slots);
    std::vector<int16_t> q(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        q[i] = static_cast<int16_t>(std::lround(std::fmax(-32768.0f, std::fmin(32767.0f, v[i] * 32768.0f))));
    }
    std::vector<float> slotsOut(slots);
    std::memcpy(slotsOut.data(), q.data(), slots * sizeof(float));
    return slotsOut;
}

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
    for (int i = 0; i < 60; ++i) {
        pool.push_back(packed ? packedUnitVector(rng, slots) : unitVector(rng, slots));
    }
    Gallery g;
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    std::uniform_int_distribution<std::size_t> person(0, people - 1);
    std::vector<DbManager::Record> records;
    for (std::size_t i = 0; i < count; ++i) {
        g.vectors.push_back(pool[pick(rng)]);
        g.identities.push_back("p" + std::to_string(person(rng)));
        g.uuids.push_back("u" + std::to_string(i));
        records.emplace_back(g.vectors.back(), g.identities.back(), g.uuids.back());
    }
    g.blocks.assign(records, slots);
    return g;
}

float similarity(const std::vector<float>& probe, const std::vector<float>& record, bool packed)
{
    float s = 0.0f;
    Matcher::getSimilarity(probe, record, s, packed);
    return s;
}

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
        if (s < threshold) {
            continue;
        }
        const auto known = byIdentity.find(g.identities[i]);
        if (known != byIdentity.end()) {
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
        out.emplace_back(std::fmin(e->s, 1.0f), e->identity + "/" + e->uuid);
    }
    return out;
}

SearchMode modeWith(bool packed)
{
    SearchMode mode;
    mode.compressed = packed;
    return mode;
}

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
        for (uint32_t threads : {1u, 6u}) {
            const SearchMode mode = modeWith(c.packed);
            SearchTeam team(threads);
            const GallerySearch search(g.blocks, mode, team);
            for (std::size_t p : {0ul, 7ul, kLargeGallery - 1}) {
                for (float threshold : {-1.0f, 0.3f, 1.5f}) {
                    const BestRecord expected = referenceTop(g, g.vectors[p], c.packed, threshold);
                    const BestRecord got = search.topCandidate(g.vectors[p], threshold);
                    EXPECT_EQ(got.index, expected.index) << "threads " << threads << " probe " << p;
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
            for (std::size_t n : {1ul, 2ul, 5ul, 40ul, 400ul}) {
                for (float threshold : {-1.0f, 0.0f, 0.2f, 0.99f}) {
                    const std::vector<float>& probe = g.vectors[n];
                    const auto expected = referenceTopN(g, probe, c.packed, n, threshold);
                    std::vector<Candidate> got;
                    const bool found = search.topIdentities(probe, static_cast<unsigned>(n), threshold, got);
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
    const EarlyStopping& plan = TestSupport::earlyStoppingPlan();
    const std::size_t slots = plan.values() / 2;
    const Gallery g = makeGallery(kLargeGallery / 4, slots, true, 500, 24);
    SearchMode mode = modeWith(true);
    mode.earlyStopping = plan;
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
            for (std::size_t k = 0; k < kEarlyStoppingSegments && !dropped; ++k) {
                // Segment sums from the one-to-one form, over the segment's values only.
                std::vector<float> a(slots, 0.0f);
                std::vector<float> b(slots, 0.0f);
                for (std::size_t v = from; v < plan.segmentEnds[k]; ++v) {
                    std::memcpy(reinterpret_cast<int16_t*>(a.data()) + v, reinterpret_cast<const int16_t*>(probe.data()) + v, 2);
                    std::memcpy(reinterpret_cast<int16_t*>(b.data()) + v, reinterpret_cast<const int16_t*>(g.vectors[i].data()) + v, 2);
                }
                s += similarity(a, b, true);
                dropped = k + 1 < kEarlyStoppingSegments && s < std::fmin(threshold, plan.checkpoints[k]);
                from = plan.segmentEnds[k];
            }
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
    for (int i = 0; i < 53; ++i) {
        vectors.push_back(unitVector(rng, 7));
        blocks.append(vectors.back(), i % 4 == 0 ? "gone" : "id" + std::to_string(i), "u" + std::to_string(i));
    }
    blocks.append(unitVector(rng, 9), "odd", "u-odd");  // a damaged record: kept, never searched
    EXPECT_EQ(blocks.removeIf([](std::string_view who, std::string_view) { return who == "gone"; }), 14u);
    EXPECT_EQ(blocks.removeIf([](std::string_view, std::string_view uuid) { return uuid == "u51"; }), 1u);
    EXPECT_EQ(blocks.removeIf([](std::string_view, std::string_view uuid) { return uuid == "none"; }), 0u);
    std::size_t k = 0;
    for (int i = 0; i < 53; ++i) {
        if (i % 4 == 0 || i == 51) {
            continue;
        }
        EXPECT_EQ(blocks.identity(k), "id" + std::to_string(i));
        EXPECT_EQ(blocks.UUID(k), "u" + std::to_string(i));
        EXPECT_EQ(blocks.featureVector(k), vectors[static_cast<std::size_t>(i)]);
        EXPECT_TRUE(blocks.searchable(k));
        ++k;
    }
    ASSERT_EQ(blocks.size(), k + 1);
    EXPECT_EQ(blocks.identity(k), "odd");
    EXPECT_FALSE(blocks.searchable(k));
    EXPECT_EQ(blocks.blockCount(), (k + 1 + kBlockRecords - 1) / kBlockRecords);

    // The damaged record never matches, even a probe of its own size.
    const SearchMode mode;
    SearchTeam team(1);
    const GallerySearch search(blocks, mode, team);
    EXPECT_EQ(search.topCandidate(blocks.featureVector(0), -1.0f).index, 0);
    EXPECT_EQ(search.topCandidate(unitVector(rng, 9), -1.0f).index, -1);

    // Appends after removal land in clean lanes; emptied, the gallery takes a new size.
    blocks.append(vectors[1], "late", "u-late");
    EXPECT_EQ(blocks.featureVector(k + 1), vectors[1]);
    blocks.removeIf([](std::string_view, std::string_view) { return true; });
    EXPECT_EQ(blocks.size(), 0u);
    blocks.append({0.6f, 0.8f}, "two", "u2");
    EXPECT_EQ(blocks.slots(), 2u);
    EXPECT_EQ(search.topCandidate({0.6f, 0.8f}, 0.5f).index, 0);
}

}  // namespace
}  // namespace Kestrova
