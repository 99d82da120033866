#include "matching/gallery_search.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

namespace Kestrova {
namespace {

// A tile is the unit a team member claims: small enough to stay in the core's own cache
// while a batch's probes pass over it, large enough to make claiming cheap.
constexpr std::size_t kTileBytes = 256 * 1024;
constexpr std::size_t kMaxTileBlocks = 64;
constexpr std::size_t kMaxTileRecords = kMaxTileBlocks * kBlockRecords;
constexpr std::size_t kMinTileBlocks = 4;   // the most blocks any kernel set scores at once
constexpr std::size_t kTilesPerMember = 8;  // what "evenly" means for a small gallery
constexpr std::size_t kBlockRowBytes = kBlockRecords * sizeof(float);
constexpr std::size_t kMaxBatchProbes = 16;  // at least every kernel set's batchProbes

const char* const kSupportAddress = "support@kestrova.com";  // a setting, ends the inconsistency message

std::vector<uint32_t> packedWords(const std::vector<float>& probe)
{
    std::vector<uint32_t> words(probe.size());
    if (!words.empty()) {
        std::memcpy(words.data(), probe.data(), words.size() * sizeof(uint32_t));
    }
    return words;
}

// The blocks and records of one tile.
struct TileSpan {
    std::size_t firstBlock;
    std::size_t blocks;
    std::size_t firstRecord;
    std::size_t records;  // the last tile's last block may be part padding
};

struct Tiling {
    std::size_t tileBlocks;
    std::size_t tiles;

    TileSpan span(std::size_t tile, const GalleryBlocks& gallery) const
    {
        const std::size_t firstBlock = tile * tileBlocks;
        const std::size_t blocks = std::min(tileBlocks, gallery.blockCount() - firstBlock);
        const std::size_t first = firstBlock * kBlockRecords;
        return TileSpan{firstBlock, blocks, first, std::min(blocks * kBlockRecords, gallery.size() - first)};
    }
};

// A gallery of few tiles is cut finer, so that a team shares it out evenly and a member
// that starts late leaves little behind; never below the blocks a kernel scores at once.
Tiling tilingOf(const GalleryBlocks& gallery, const SearchTeam& team)
{
    const std::size_t blockBytes = std::max<std::size_t>(gallery.slots(), 1) * kBlockRowBytes;
    const std::size_t even = gallery.blockCount() / (kTilesPerMember * team.maxMembers());
    const std::size_t tileBlocks = std::max(
        std::min({std::max<std::size_t>(kTileBytes / blockBytes, 1), kMaxTileBlocks, even}), kMinTileBlocks);
    return Tiling{tileBlocks, (gallery.blockCount() + tileBlocks - 1) / tileBlocks};
}

// Team members worth waking for the work: the whole team, or none for small galleries.
unsigned teamSize(const SearchTeam& team, const GalleryBlocks& gallery, std::size_t probes, std::size_t tiles)
{
    const std::size_t work = gallery.blockCount() * std::max<std::size_t>(gallery.slots(), 1) * kBlockRowBytes * probes;
    if (work < team.teamBytes()) {
        return 1;
    }
    return static_cast<unsigned>(std::min(std::size_t{team.maxMembers()}, tiles));
}

// Hands out tiles: member m first takes the tiles of its own share (the m-th of `members`
// equal runs, the same from search to search, so a gallery that fits the cores' caches
// stays spread over them), then helps with the other shares. A member that never starts
// leaves its share to the others.
class TileQueue {
public:
    TileQueue(std::size_t tiles, unsigned members) : m_shares(members)
    {
        for (unsigned m = 0; m < members; ++m) {
            m_shares[m].next = tiles * m / members;
            m_shares[m].end = tiles * (m + 1) / members;
        }
    }

    bool next(unsigned member, std::size_t& tile) noexcept
    {
        const std::size_t count = m_shares.size();
        for (std::size_t k = 0; k < count; ++k) {
            Share& share = m_shares[(member + k) % count];
            if (share.next.load(std::memory_order_relaxed) < share.end) {
                tile = share.next.fetch_add(1, std::memory_order_relaxed);
                if (tile < share.end) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    struct alignas(64) Share {  // one cache line each: members claim without contention
        std::atomic<std::size_t> next{0};
        std::size_t end = 0;
    };
    std::vector<Share> m_shares;
};

// Scores a probe against a run of blocks with the arithmetic of the search mode.
class ProbeScorer {
public:
    ProbeScorer(const GalleryBlocks& gallery, const SearchMode& mode, const std::vector<float>& probe,
                bool earlyStopping, float threshold)
        : m_gallery(gallery), m_kernels(searchKernels()), m_compressed(mode.compressed), m_floats(probe.data()),
          m_earlyStopping(earlyStopping && mode.earlyStopping.stops() &&
                          probe.size() * PackedTemplate::kValuesPerSlot == mode.earlyStopping.values())
    {
        if (m_compressed) {
            m_words = packedWords(probe);
        }
        if (m_earlyStopping) {
            m_earlyProbe = makeEarlyStoppingProbe(m_words.data(), m_words.size(), threshold, mode.earlyStopping);
        }
    }

    void score(std::size_t firstBlock, std::size_t blocks, float* scores) const
    {
        const std::size_t slots = m_gallery.slots();
        const std::size_t offset = firstBlock * slots * kBlockRecords;
        if (!m_compressed) {
            m_kernels.scoreFloat(m_floats, slots, m_gallery.blocks() + offset, blocks, scores);
        } else if (m_earlyStopping) {
            m_kernels.scoreEarlyStopping(m_earlyProbe, words(m_gallery) + offset, blocks, scores);
        } else {
            m_kernels.scoreInt16(m_words.data(), slots, words(m_gallery) + offset, blocks, scores);
        }
    }

    const uint32_t* wordData() const noexcept { return m_words.data(); }
    const float* floatData() const noexcept { return m_floats; }
    bool earlyStopping() const noexcept { return m_earlyStopping; }

    // The kernels read the slots as packed 16-bit values through vector loads only.
    static const uint32_t* words(const GalleryBlocks& gallery)
    {
        return reinterpret_cast<const uint32_t*>(gallery.blocks());
    }

private:
    const GalleryBlocks& m_gallery;
    const SearchKernels& m_kernels;
    bool m_compressed;
    const float* m_floats;
    bool m_earlyStopping;
    std::vector<uint32_t> m_words;
    EarlyStoppingProbe m_earlyProbe;
};

// A greater similarity replaces the best, an equal one only from a record earlier in the
// gallery's order (members visit their tiles in no fixed order, and positions do not
// follow that order), never the threshold itself.
void selectBest(const float* scores, std::size_t first, std::size_t count, const GalleryBlocks& gallery,
                BestRecord& best)
{
    for (std::size_t k = 0; k < count; ++k) {
        const bool better = scores[k] > best.similarity ||
                            (scores[k] == best.similarity && best.index >= 0 &&
                             gallery.earlier(first + k, static_cast<std::size_t>(best.index)));
        if (better && gallery.searchable(first + k)) {
            best.similarity = scores[k];
            best.index = static_cast<long>(first + k);
        }
    }
}

// Members' bests merge to what one pass in the gallery's order gives: the higher
// similarity, then the earlier record.
void mergeBest(BestRecord& into, const BestRecord& other, const GalleryBlocks& gallery)
{
    if (other.index >= 0 &&
        (into.index < 0 || other.similarity > into.similarity ||
         (other.similarity == into.similarity &&
          gallery.earlier(static_cast<std::size_t>(other.index), static_cast<std::size_t>(into.index))))) {
        into = other;
    }
}

struct ByAscendingSimilarity {
    bool operator()(const SearchCandidate& a, const SearchCandidate& b) const { return a.similarity < b.similarity; }
};

// The sequential top-n pass: at most n identities, each with its best record (the first
// record reaching that value). Equal similarities keep their insertion order: a new entry
// goes after its equals, the first of the smallest is evicted first.
class TopList {
public:
    TopList(unsigned int n, float threshold) : m_n(n), m_cutoff(threshold) {}

    // False for a similarity the pass would certainly skip: below the threshold, or not
    // above the smallest entry of a full list (an update needs more than the identity's
    // entry, itself no smaller). NaN never enters.
    bool mayEnter(float similarity) const noexcept { return similarity >= m_cutoff; }
    // A lower bound of the final smallest entry: what a record must reach to matter.
    float cutoff() const noexcept { return m_cutoff; }

    void offer(float similarity, std::string_view identity, std::string_view UUID)
    {
        const auto known = m_byIdentity.find(identity);
        if (known != m_byIdentity.end()) {
            if (similarity <= known->second->similarity) {
                return;
            }
            const auto range = m_list.equal_range(*known->second);
            const auto entry = std::find_if(range.first, range.second, [&](const SearchCandidate& c) {
                return c.UUID == known->second->UUID;
            });
            if (entry == range.second) {
                throw std::runtime_error("Unable to select correct candidate identity, this could indicate a bug in "
                                         "the implementation. If you encounter this, please email " +
                                         std::string(kSupportAddress));
            }
            m_list.erase(entry);
            known->second = m_list.emplace(similarity, identity, UUID);
        } else if (m_list.size() < m_n) {
            m_byIdentity.emplace(identity, m_list.emplace(similarity, identity, UUID));
        } else if (similarity > m_list.begin()->similarity) {
            m_byIdentity.erase(m_list.begin()->identity);
            m_list.erase(m_list.begin());
            m_byIdentity.emplace(identity, m_list.emplace(similarity, identity, UUID));
        }
        if (m_list.size() == m_n) {
            m_cutoff = m_list.begin()->similarity;
        }
    }

    bool appendTo(std::vector<Candidate>& candidates) const
    {
        for (auto entry = m_list.rbegin(); entry != m_list.rend(); ++entry) {
            Candidate candidate;
            candidate.similarity_measure = std::min(entry->similarity, 1.0f);
            candidate.identity = std::string(entry->identity);
            candidate.UUID = std::string(entry->UUID);
            candidates.push_back(std::move(candidate));
        }
        return !m_list.empty();
    }

private:
    using List = std::multiset<SearchCandidate, ByAscendingSimilarity>;
    unsigned int m_n;
    float m_cutoff;  // the threshold, then the smallest entry once the list is full
    List m_list;
    std::unordered_map<std::string_view, List::iterator> m_byIdentity;
};

struct Scored {
    std::size_t record;
    float similarity;
};

}  // namespace

SearchCandidate::SearchCandidate(float similarity_, std::string_view identity_, std::string_view UUID_)
    : similarity(similarity_), identity(identity_), UUID(UUID_)
{
}

GallerySearch::GallerySearch(const GalleryBlocks& gallery, const SearchMode& mode, SearchTeam& team)
    : m_gallery(gallery), m_mode(mode), m_team(team)
{
}

BestRecord GallerySearch::topCandidate(const std::vector<float>& probe, float threshold) const
{
    BestRecord best{threshold, -1};
    if (probe.size() != m_gallery.slots() || m_gallery.size() == 0) {
        return best;  // no record of the probe's size: nothing is comparable
    }
    const ProbeScorer scorer(m_gallery, m_mode, probe, true, threshold);
    const Tiling tiling = tilingOf(m_gallery, m_team);
    const unsigned team = teamSize(m_team, m_gallery, 1, tiling.tiles);
    std::vector<BestRecord> bests(static_cast<std::size_t>(team), best);
    TileQueue queue(tiling.tiles, team);
    m_team.run(team, tiling.tiles, [&](unsigned member) {
        float scores[kMaxTileRecords];
        BestRecord own = best;
        std::size_t tile = 0;
        std::size_t done = 0;
        for (; queue.next(member, tile); ++done) {
            const TileSpan span = tiling.span(tile, m_gallery);
            scorer.score(span.firstBlock, span.blocks, scores);
            selectBest(scores, span.firstRecord, span.records, m_gallery, own);
        }
        bests[member] = own;
        return done;
    });
    for (const BestRecord& own : bests) {
        mergeBest(best, own, m_gallery);
    }
    return best;
}

std::vector<BestRecord> GallerySearch::topCandidates(const std::vector<const std::vector<float>*>& probes,
                                                     float threshold) const
{
    const std::size_t count = probes.size();
    std::vector<BestRecord> results(count, BestRecord{threshold, -1});
    const std::size_t slots = m_gallery.slots();
    if (m_gallery.size() == 0 ||
        std::none_of(probes.begin(), probes.end(), [slots](const std::vector<float>* p) { return p->size() == slots; })) {
        return results;
    }
    std::vector<ProbeScorer> scorers;
    scorers.reserve(count);
    for (const std::vector<float>* probe : probes) {
        scorers.emplace_back(m_gallery, m_mode, *probe, true, threshold);
    }
    const SearchKernels& kernels = searchKernels();
    const std::size_t batch = std::min(kernels.batchProbes, kMaxBatchProbes);
    const Tiling tiling = tilingOf(m_gallery, m_team);
    const unsigned team = teamSize(m_team, m_gallery, count, tiling.tiles);
    std::vector<BestRecord> bests(static_cast<std::size_t>(team) * count, BestRecord{threshold, -1});
    std::vector<float> buffers(static_cast<std::size_t>(team) * batch * kMaxTileRecords);
    TileQueue queue(tiling.tiles, team);
    m_team.run(team, tiling.tiles, [&](unsigned member) {
        BestRecord* own = bests.data() + std::size_t{member} * count;
        float* scores = buffers.data() + std::size_t{member} * batch * kMaxTileRecords;
        std::size_t tile = 0;
        std::size_t done = 0;
        for (; queue.next(member, tile); ++done) {
            const TileSpan span = tiling.span(tile, m_gallery);
            const std::size_t offset = span.firstBlock * slots * kBlockRecords;
            std::size_t p = 0;
            // Blocks of probes share each read of the tile; early stopping goes probe by probe.
            const bool blocked = !scorers.front().earlyStopping();
            for (; blocked && p + batch <= count; p += batch) {
                bool sized = true;
                const float* floats[kMaxBatchProbes];
                const uint32_t* words[kMaxBatchProbes];
                for (std::size_t q = 0; q < batch; ++q) {
                    sized = sized && probes[p + q]->size() == slots;
                    floats[q] = scorers[p + q].floatData();
                    words[q] = scorers[p + q].wordData();
                }
                if (!sized) {
                    break;
                }
                if (m_mode.compressed) {
                    kernels.scoreInt16Batch(words, slots, ProbeScorer::words(m_gallery) + offset, span.blocks, scores);
                } else {
                    kernels.scoreFloatBatch(floats, slots, m_gallery.blocks() + offset, span.blocks, scores);
                }
                for (std::size_t q = 0; q < batch; ++q) {
                    selectBest(scores + q * span.blocks * kBlockRecords, span.firstRecord, span.records, m_gallery,
                               own[p + q]);
                }
            }
            for (; p < count; ++p) {
                if (probes[p]->size() == slots) {
                    scorers[p].score(span.firstBlock, span.blocks, scores);
                    selectBest(scores, span.firstRecord, span.records, m_gallery, own[p]);
                }
            }
        }
        return done;
    });
    for (std::size_t member = 0; member < team; ++member) {
        for (std::size_t p = 0; p < count; ++p) {
            mergeBest(results[p], bests[member * count + p], m_gallery);
        }
    }
    return results;
}

bool GallerySearch::topIdentities(const std::vector<float>& probe, unsigned int n, float threshold,
                                  std::vector<Candidate>& candidates) const
{
    if (probe.size() != m_gallery.slots() || m_gallery.size() == 0) {
        return false;
    }
    const ProbeScorer scorer(m_gallery, m_mode, probe, false, threshold);
    const Tiling tiling = tilingOf(m_gallery, m_team);
    const unsigned team = teamSize(m_team, m_gallery, 1, tiling.tiles);
    // Each member runs the sequential pass over its own records, only to learn a cutoff
    // and to log every record that reaches it; see the merge below.
    std::vector<std::vector<Scored>> logs(static_cast<std::size_t>(team));
    std::vector<float> cutoffs(static_cast<std::size_t>(team), threshold);
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(team));
    TileQueue queue(tiling.tiles, team);
    m_team.run(team, tiling.tiles, [&](unsigned member) {
        const std::size_t slot = member;
        std::size_t done = 0;
        try {
            float scores[kMaxTileRecords];
            TopList own(n, threshold);
            std::size_t tile = 0;
            for (; queue.next(member, tile); ++done) {
                const TileSpan span = tiling.span(tile, m_gallery);
                scorer.score(span.firstBlock, span.blocks, scores);
                for (std::size_t k = 0; k < span.records; ++k) {
                    const std::size_t record = span.firstRecord + k;
                    if (own.mayEnter(scores[k]) && m_gallery.searchable(record)) {
                        logs[slot].push_back(Scored{record, scores[k]});
                        own.offer(scores[k], m_gallery.identity(record), m_gallery.UUID(record));
                    }
                }
            }
            cutoffs[slot] = own.cutoff();
        } catch (...) {
            errors[slot] = std::current_exception();
        }
        return done;
    });
    for (const std::exception_ptr& error : errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
    // A full member list holds n distinct identities, so its smallest entry is at most the
    // final smallest entry of the whole pass. Records below such a cutoff can only ever
    // enter the whole pass's list as its smallest entries and leave it again before any
    // entry at or above the cutoff is touched, so the pass over just the records at or
    // above the greatest cutoff, in the gallery's order, ends with exactly the same list.
    const float cutoff = *std::max_element(cutoffs.begin(), cutoffs.end());
    std::vector<Scored> kept;
    for (const std::vector<Scored>& log : logs) {
        std::copy_if(log.begin(), log.end(), std::back_inserter(kept),
                     [cutoff](const Scored& s) { return s.similarity >= cutoff; });
    }
    std::sort(kept.begin(), kept.end(),
              [this](const Scored& a, const Scored& b) { return m_gallery.earlier(a.record, b.record); });
    TopList merged(n, threshold);
    for (const Scored& s : kept) {
        merged.offer(s.similarity, m_gallery.identity(s.record), m_gallery.UUID(s.record));
    }
    return merged.appendTo(candidates);
}

}  // namespace Kestrova
