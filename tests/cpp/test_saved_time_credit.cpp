// The search team's judge: the time team searches saved is a credit; a search that loses
// more than the credit pauses the team, twice as long each time, half as long after a win.
#include <gtest/gtest.h>

#include <vector>

#include "util/teams/saved_time_credit.h"

namespace Kestrova::Util {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

struct Search {
    int workMs;  // the caller's time for its share
    int waitMs;  // then waiting for the helpers
    std::size_t done, units;
    int pauseMs;  // the pause that follows
};

TEST(SavedTimeCredit, JudgesEachSearchByTheTimeItSaved)
{
    struct Case {
        const char* name;
        std::vector<Search> searches;
    };
    const std::vector<Case> cases{
        {"a team that pays goes on", {{10, 0, 25, 100, 0}, {10, 1, 50, 100, 0}}},
        {"a loss with no credit pauses the team", {{10, 30, 50, 100, 20}}},
        {"a loss within the credit does not", {{10, 0, 25, 100, 0}, {10, 35, 50, 100, 0}}},
        {"losses double the pause up to its longest",
         {{10, 30, 50, 100, 20}, {10, 30, 50, 100, 40}, {10, 30, 50, 100, 80}, {10, 30, 50, 100, 160},
          {10, 30, 50, 100, 320}, {10, 30, 50, 100, 640}, {10, 30, 50, 100, 1280}, {10, 30, 50, 100, 2000},
          {10, 30, 50, 100, 2000}}},
        {"a win halves the next pause",
         {{10, 30, 50, 100, 20}, {10, 30, 50, 100, 40}, {10, 0, 25, 100, 0}, {100, 500, 100, 100, 40}}},
        {"helpers that took every unit say nothing", {{0, 30, 0, 100, 0}, {10, 30, 50, 100, 20}}},
        {"the credit is capped at 32 searches' worth, of the size of the latest",
         {{100, 0, 1, 100, 0}, {10, 0, 50, 100, 0}, {10, 700, 50, 100, 20}}},
    };
    for (const Case& c : cases) {
        SavedTimeCredit credit;
        for (std::size_t i = 0; i < c.searches.size(); ++i) {
            const Search& s = c.searches[i];
            const nanoseconds pause = credit.judge(milliseconds(s.workMs), milliseconds(s.waitMs), s.done, s.units);
            EXPECT_EQ(pause, milliseconds(s.pauseMs)) << c.name << ", search " << i;
        }
    }
}

}  // namespace
}  // namespace Kestrova::Util
