#pragma once
// 1:N search over the gallery's blocks: the top candidate, the top n identities and a
// batch of top candidates, all with the kernels of search_kernels.h, so every similarity
// is the one-to-one similarity of the pair bit for bit (early stopping aside, whose running
// sum is its own). Small galleries are searched on the calling thread; larger ones by the
// caller and the helpers of a SearchTeam, each claiming tiles of blocks one at a time.
//
// Results never depend on the team: ties go to the record earliest in the gallery's order,
// and the top-n merge gives exactly what one sequential pass over the records in that
// order gives.
//
// Thread-safety: const; the caller holds the gallery lock shared for the whole search.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "matching/gallery_blocks.h"
#include "matching/search_team.h"
#include "types/faceprint.h"

namespace Kestrova {

struct SearchMode {
    bool compressed = false;     // packed 16-bit templates
    bool earlyStopping = false;  // compressed FULL templates: checkpoints in the top-candidate search
    float checkpoints[kEarlyStoppingSegments - 1] = {};
};

// The best record of a search; index -1 when none passed the threshold.
struct BestRecord {
    float similarity = 0.0f;
    long index = -1;
};

// One entry of the top-n list.
struct SearchCandidate {
    SearchCandidate(float similarity, std::string_view identity, std::string_view UUID);
    float similarity;
    std::string_view identity;
    std::string_view UUID;
};

class GallerySearch {
public:
    GallerySearch(const GalleryBlocks& gallery, const SearchMode& mode, SearchTeam& team);

    // The record with the highest similarity strictly above the threshold.
    BestRecord topCandidate(const std::vector<float>& probe, float threshold) const;
    // One top candidate per probe, as topCandidate gives it.
    std::vector<BestRecord> topCandidates(const std::vector<const std::vector<float>*>& probes,
                                          float threshold) const;
    // Up to n identities at or above the threshold, best first, each with its best record;
    // appended to `candidates`. Returns false (and appends nothing) when there is none.
    bool topIdentities(const std::vector<float>& probe, unsigned int n, float threshold,
                       std::vector<Candidate>& candidates) const;

private:
    const GalleryBlocks& m_gallery;
    const SearchMode& m_mode;
    SearchTeam& m_team;
};

}  // namespace Kestrova
