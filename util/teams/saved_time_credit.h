#pragma once
// The judge of a search team: whether the team's searches save time, from what the caller of
// each one did and waited.
//
// Every team search is judged against what the caller alone would have taken at the speed
// it worked (its time for its share of the units), and the time the team saved is kept as a
// credit: a search that lost more than the searches before it saved makes the following
// searches run on the calling thread alone for a while, twice as long after every such loss
// (and half as long after a search that paid), so a loaded machine's searches are not slower
// than one thread's, while one helper that lost its processor once does not stand the team
// down.
//
// Thread-safety: none; the search team judges under its helpers' busy flag.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Kestrova::Util {

class SavedTimeCredit {
public:
    // The first pause after a search that did not pay, and the longest, which every such
    // search doubles up to (and every one that paid halves).
    static constexpr std::chrono::nanoseconds kFirstPause = std::chrono::milliseconds(20);
    static constexpr std::chrono::nanoseconds kLongestPause = std::chrono::milliseconds(2000);
    // How many searches' worth of time the team may have saved before it is judged afresh:
    // one slow search spends the savings of the ones before it instead of pausing the team,
    // while a team that keeps losing stands down within a few.
    static constexpr int64_t kCreditSearches = 32;

    // A team search whose caller did `done` of `units` units in `work` and then waited `wait`
    // for the helpers: how long the following searches run alone (zero: the team goes on).
    std::chrono::nanoseconds judge(std::chrono::nanoseconds work, std::chrono::nanoseconds wait, std::size_t done,
                                   std::size_t units) noexcept;

private:
    int64_t m_pause = 0;   // the next pause's length, nanoseconds
    int64_t m_credit = 0;  // time the team searches saved, nanoseconds (negative: lost)
};

}  // namespace Kestrova::Util
