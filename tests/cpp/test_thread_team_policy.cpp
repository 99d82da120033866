#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "util/teams/thread_team_policy.h"

namespace Kestrova {
namespace {

using Util::LoadSource;
using Util::MachineLoad;
using Util::ThreadTeamPolicy;

const MachineLoad kIdle{8, 0};
const MachineLoad kBusy{8, 16};
const MachineLoad kUnknown{8, 0, LoadSource::Unknown};

// The cost of a call on each team size, as a machine in one state would give it.
using Costs = std::map<unsigned, double>;

// A quiet machine: every size pays, less and less. A busy one: every extra member costs.
const Costs kQuietCosts{{1, 54.0}, {2, 41.0}, {4, 35.0}, {8, 31.0}};
const Costs kBusyCosts{{1, 86.0}, {2, 267.0}, {4, 712.0}, {8, 3094.0}};

// Runs `calls` calls against `costs` under `load` and returns the size of each call.
std::vector<unsigned> drive(ThreadTeamPolicy& policy, const Costs& costs, const MachineLoad& load, int calls)
{
    std::vector<unsigned> sizes;
    for (int call = 0; call < calls; ++call) {
        const unsigned team = policy.choose(load);
        policy.record(team, costs.at(team));
        sizes.push_back(team);
    }
    return sizes;
}

unsigned countOf(const std::vector<unsigned>& sizes, unsigned size)
{
    unsigned count = 0;
    for (const unsigned s : sizes) {
        count += s == size ? 1 : 0;
    }
    return count;
}

TEST(ThreadTeamPolicy, StartsFromTheSizesTheIdleCpusHold)
{
    struct Case {
        unsigned bound;
        MachineLoad load;
        unsigned expected;
    };
    for (const Case& c : {Case{4, kIdle, 4}, Case{8, kIdle, 8}, Case{6, kIdle, 6}, Case{8, MachineLoad{8, 5}, 2},
                          Case{4, kBusy, 1}, Case{4, MachineLoad{8, 8}, 1}, Case{0, kIdle, 1}, Case{1, kIdle, 1},
                          Case{8, kUnknown, 1}, Case{8, MachineLoad{8, 4, LoadSource::Measured}, 4}}) {
        const ThreadTeamPolicy policy(c.bound, c.load);
        EXPECT_EQ(policy.current(), c.expected) << "bound " << c.bound << ", others " << c.load.otherRunnable;
        EXPECT_EQ(policy.upperBound(), std::max(c.bound, 1u));
    }
}

TEST(ThreadTeamPolicy, BoundsThatAreNoPowerOfTwoAreSizesToo)
{
    ThreadTeamPolicy policy(6, kBusy);
    const Costs costs{{1, 60.0}, {2, 40.0}, {4, 30.0}, {6, 20.0}};
    const std::vector<unsigned> sizes = drive(policy, costs, kIdle, 40);
    for (const unsigned size : sizes) {
        EXPECT_TRUE(size == 1 || size == 2 || size == 4 || size == 6) << size;
    }
    EXPECT_EQ(policy.current(), 6u);
}

TEST(ThreadTeamPolicy, WidensFromOneThreadWhileLargerTeamsPay)
{
    ThreadTeamPolicy policy(8, kBusy);  // a busy start: one thread
    const std::vector<unsigned> sizes = drive(policy, kQuietCosts, kIdle, 12);
    EXPECT_EQ(sizes.front(), 1u);
    EXPECT_EQ(policy.current(), 8u);
    // Widening took a few calls, not a long warm-up.
    EXPECT_GE(countOf(sizes, 8), 5u);
}

TEST(ThreadTeamPolicy, KeepsATeamThatPays)
{
    ThreadTeamPolicy policy(4, kIdle);
    const std::vector<unsigned> sizes = drive(policy, kQuietCosts, kIdle, 200);
    EXPECT_EQ(policy.current(), 4u);
    // Only the periodic tries of the smaller size leave the team.
    EXPECT_LE(200u - countOf(sizes, 4), 200u / ThreadTeamPolicy::kNarrowInterval + 1);
}

TEST(ThreadTeamPolicy, DropsATeamThatLoses)
{
    // One call of the team at four times the smaller size's cost drops it at once.
    ThreadTeamPolicy policy(4, kIdle);
    drive(policy, kQuietCosts, kIdle, 40);  // the smaller size has been tried meanwhile
    ASSERT_EQ(policy.current(), 4u);
    policy.record(4, 4.0 * kQuietCosts.at(2));
    EXPECT_EQ(policy.current(), 2u);

    // A team that only grew slowly dearer is found out by the next try of the smaller size.
    ThreadTeamPolicy slow(2, kIdle);
    const Costs worse{{1, 50.0}, {2, 60.0}};
    const std::vector<unsigned> sizes = drive(slow, worse, kIdle, 33);  // the smaller size is tried every 32 calls
    EXPECT_EQ(slow.current(), 1u);
    EXPECT_EQ(sizes[31], 1u);
    EXPECT_EQ(countOf(sizes, 1), 2u);  // the try, then the size it chose

    // On a machine without an idle processor the smaller size is tried at once.
    ThreadTeamPolicy crowded(2, kIdle);
    drive(crowded, worse, kBusy, ThreadTeamPolicy::kFirstWidenInterval);
    EXPECT_EQ(crowded.current(), 1u);
}

TEST(ThreadTeamPolicy, TriesSmallerTeamsLessOftenWhileTheyDoNotPay)
{
    // A crowded machine where the team still pays: the tries of the smaller size thin out to
    // the idle machine's rate.
    ThreadTeamPolicy policy(2, kIdle);
    const Costs costs{{1, 90.0}, {2, 50.0}};
    const std::vector<unsigned> sizes = drive(policy, costs, kBusy, 1000);
    EXPECT_EQ(policy.current(), 2u);
    const std::vector<unsigned> settled(sizes.begin() + 100, sizes.end());
    EXPECT_LE(countOf(settled, 1), 900u / ThreadTeamPolicy::kNarrowInterval + 6);
}

TEST(ThreadTeamPolicy, FollowsALoadThatComesAndGoes)
{
    ThreadTeamPolicy policy(8, kIdle);
    drive(policy, kQuietCosts, kIdle, 50);
    ASSERT_EQ(policy.current(), 8u);

    // The machine fills up: the team steps down without running the large sizes again, and
    // they are tried rarely while the machine shows no idle processor.
    const std::vector<unsigned> busy = drive(policy, kBusyCosts, kBusy, 600);
    EXPECT_EQ(policy.current(), 1u);
    EXPECT_EQ(std::vector<unsigned>(busy.begin(), busy.begin() + 4), (std::vector<unsigned>{4, 2, 1, 1}));
    const std::vector<unsigned> settled(busy.begin() + 10, busy.end());
    EXPECT_LE(settled.size() - countOf(settled, 1), 8u);
    double spent = 0.0;
    for (const unsigned size : busy) {
        spent += kBusyCosts.at(size);
    }
    EXPECT_LT(spent, 1.3 * kBusyCosts.at(1) * static_cast<double>(busy.size()));

    // The load goes: the team widens again within a few calls.
    const std::vector<unsigned> quiet = drive(policy, kQuietCosts, kIdle, 40);
    EXPECT_EQ(policy.current(), 8u);
    EXPECT_GE(countOf(quiet, 8), 30u);
}

TEST(ThreadTeamPolicy, TriesLargerTeamsLessOftenWhileTheyDoNotPay)
{
    // The machine shows idle processors, yet the larger team never pays (its members lose
    // their processors to something the load does not show): the tries thin out.
    ThreadTeamPolicy policy(2, kBusy);
    const Costs costs{{1, 50.0}, {2, 200.0}};
    const std::vector<unsigned> sizes = drive(policy, costs, kIdle, 1000);
    EXPECT_EQ(policy.current(), 1u);
    EXPECT_LE(countOf(sizes, 2), 12u);
    EXPECT_GE(countOf(sizes, 2), 3u);  // but never stop
}

TEST(ThreadTeamPolicy, CostsOfSizesOutsideTheLadderAreIgnored)
{
    ThreadTeamPolicy policy(4, kIdle);
    policy.record(3, 1.0);
    policy.record(16, 1.0);
    EXPECT_EQ(policy.current(), 4u);
}

// One case per rule: each fails when its rule is broken.

TEST(ThreadTeamPolicyRules, ALargerTeamIsTakenOnlyWhenItSavesTheMargin)
{
    for (const auto& [tryCost, expected] : {std::pair{94.0, 8u}, std::pair{96.0, 4u}}) {
        ThreadTeamPolicy policy(8, MachineLoad{8, 4});  // starts at 4
        ASSERT_EQ(policy.choose(kIdle), 4u);
        policy.record(4, 100.0);
        ASSERT_EQ(policy.choose(kIdle), 8u);  // the try
        policy.record(8, tryCost);
        EXPECT_EQ(policy.current(), expected) << "a try at " << tryCost << " against 100";
    }
}

TEST(ThreadTeamPolicyRules, ACallTwiceItsSizesCostDropsTheTeam)
{
    // The smaller size was never measured: only the team's own estimate tells a spike.
    for (const auto& [cost, expected] : {std::pair{21.0, 2u}, std::pair{19.0, 4u}}) {
        ThreadTeamPolicy policy(4, kIdle);
        policy.record(policy.choose(kIdle), 10.0);
        policy.record(policy.choose(kIdle), cost);
        EXPECT_EQ(policy.current(), expected) << "a call at " << cost << " after 10";
    }
}

// A team of 8 that took over from 4 and 2, then lost a call and fell back to 4: the
// estimate of 2 (10) is stale, that of 4 (30) fresh. Returns the team after one call at 4
// costing `cost`.
unsigned afterFallingBackToFour(double cost)
{
    ThreadTeamPolicy policy(8, MachineLoad{8, 6});  // starts at 2
    std::map<unsigned, double> costs{{1, 20.0}, {2, 10.0}, {4, 6.0}, {8, 3.0}};
    drive(policy, costs, kIdle, 4);
    EXPECT_EQ(policy.current(), 8u);
    costs[4] = 30.0;
    drive(policy, costs, kIdle, 150);  // estimates go stale after 64 calls
    EXPECT_EQ(policy.current(), 8u);
    policy.record(policy.choose(kIdle), 100.0);
    EXPECT_EQ(policy.current(), 4u);
    EXPECT_EQ(policy.choose(kIdle), 4u);
    policy.record(4, cost);
    return policy.current();
}

TEST(ThreadTeamPolicyRules, ACallTwiceTheSmallerSizesCostDropsTheTeamEvenWhenThatCostIsStale)
{
    EXPECT_EQ(afterFallingBackToFour(25.0), 2u);  // over twice 10, under twice 30
}

TEST(ThreadTeamPolicyRules, AStaleCostOfTheSmallerSizeDoesNotMakeTheTeamLose)
{
    EXPECT_EQ(afterFallingBackToFour(15.0), 4u);  // dearer than 10, but 10 is stale
}

TEST(ThreadTeamPolicyRules, ATeamDearerThanTheSmallerSizeDrops)
{
    // No single call is a spike; the blended estimate passes the smaller size's within calls.
    ThreadTeamPolicy policy(2, kIdle);
    drive(policy, Costs{{1, 50.0}, {2, 40.0}}, kIdle, 33);  // 1 was tried at the 32nd call
    ASSERT_EQ(policy.current(), 2u);
    drive(policy, Costs{{1, 50.0}, {2, 55.0}}, kIdle, 6);
    EXPECT_EQ(policy.current(), 1u);
}

TEST(ThreadTeamPolicyRules, TheMachineTurningCrowdedStepsTheTeamDown)
{
    // A reading may count the team's own members (3 more for a team of 4); a measurement
    // does not; of an unknown load nothing follows; a quota that ran out is a crowd.
    struct Case {
        MachineLoad load;
        unsigned expected;
    };
    MachineLoad throttled = kIdle;
    throttled.quotaThrottled = true;
    for (const Case& c : {Case{MachineLoad{8, 10}, 4}, Case{MachineLoad{8, 11}, 2},
                          Case{MachineLoad{8, 7, LoadSource::Measured}, 4},
                          Case{MachineLoad{8, 8, LoadSource::Measured}, 2}, Case{kUnknown, 4}, Case{throttled, 2}}) {
        ThreadTeamPolicy policy(4, kIdle);
        drive(policy, kQuietCosts, kIdle, 33);  // just after the periodic try of 2, at the 32nd call
        ASSERT_EQ(policy.current(), 4u);
        EXPECT_EQ(policy.choose(c.load), c.expected)
            << c.load.otherRunnable << " others, source " << static_cast<int>(c.load.source);
    }
}

TEST(ThreadTeamPolicyRules, ALargerTeamIsTriedSoonOnlyWhereTheMachineHasRoomForIt)
{
    // From a team of 2, the first try of 4: at the 2nd call with room for it, at the 16th
    // without. A reading's room counts the team's own members.
    struct Case {
        MachineLoad load;
        long firstTry;
    };
    const Costs costs{{1, 50.0}, {2, 40.0}, {4, 45.0}};
    for (const Case& c : {Case{MachineLoad{8, 6}, 2}, Case{MachineLoad{8, 7}, 16},
                          Case{MachineLoad{8, 4, LoadSource::Measured}, 2},
                          Case{MachineLoad{8, 6, LoadSource::Measured}, 16}, Case{kUnknown, 2}}) {
        ThreadTeamPolicy policy(4, MachineLoad{8, 6});  // starts at 2
        const std::vector<unsigned> sizes = drive(policy, costs, c.load, 20);
        const auto first = std::find(sizes.begin(), sizes.end(), 4u);
        EXPECT_EQ(first - sizes.begin() + 1, c.firstTry)
            << c.load.otherRunnable << " others, source " << static_cast<int>(c.load.source);
    }
}

// A load whose CPUs were measured while the process worked: other processes left `free` of
// them to this one.
MachineLoad withFree(MachineLoad load, double free)
{
    load.freeCpus = free;
    load.freeWhileWorking = true;
    return load;
}

TEST(ThreadTeamPolicyRules, MeasuredFreeCpusBoundTheTries)
{
    // From a team of 2 the first try of 4 needs 4 free CPUs, less a quarter of one; while
    // fewer were free, no try is made, however long the team waits, whatever the load
    // figures say.
    struct Case {
        double free;
        long firstTry;  // 0: none in 300 calls
    };
    const Costs costs{{1, 50.0}, {2, 40.0}, {4, 45.0}};
    for (const Case& c : {Case{4.0, 2}, Case{3.75, 2}, Case{3.7, 0}, Case{2.0, 0}}) {
        ThreadTeamPolicy policy(4, MachineLoad{8, 6});  // starts at 2
        const std::vector<unsigned> sizes = drive(policy, costs, withFree(kIdle, c.free), 300);
        const auto first = std::find(sizes.begin(), sizes.end(), 4u);
        EXPECT_EQ(first == sizes.end() ? 0 : first - sizes.begin() + 1, c.firstTry) << c.free << " free";
    }
}

TEST(ThreadTeamPolicyRules, ATeamTheFreeCpusNoLongerHoldTriesTheSmallerSizeSoon)
{
    // A team grown while CPUs were free for a moment, now a little dearer than one thread
    // (never twice): while the free CPUs measured as it works fall short of its members, less
    // a quarter of one, it steps down at once; where they hold it, or where the process only
    // waited lately (the figure is then its own use alone), it keeps its size until the
    // regular try.
    struct Case {
        double free;
        bool working;
        long firstOneThread;
    };
    const Costs costs{{1, 50.0}, {2, 55.0}, {4, 60.0}};
    for (const Case& c : {Case{1.0, true, 2}, Case{1.7, true, 2}, Case{1.75, true, ThreadTeamPolicy::kNarrowInterval},
                          Case{8.0, true, ThreadTeamPolicy::kNarrowInterval},
                          Case{0.1, false, ThreadTeamPolicy::kNarrowInterval}}) {
        ThreadTeamPolicy policy(4, MachineLoad{8, 6});  // starts at 2
        MachineLoad load = withFree(kIdle, c.free);
        load.freeWhileWorking = c.working;
        const std::vector<unsigned> sizes = drive(policy, costs, load, 40);
        const auto first = std::find(sizes.begin(), sizes.end(), 1u);
        EXPECT_EQ(first == sizes.end() ? 0 : first - sizes.begin() + 1, c.firstOneThread) << c.free << " free";
        EXPECT_EQ(policy.current(), 1u) << c.free << " free";
    }
}

TEST(ThreadTeamPolicyRules, ANewTeamTakesAQuarterOfTheFreeCpusBesideItsCaller)
{
    // Processes that start together see the same free CPUs; the load figures do not count.
    struct Case {
        double free;
        unsigned expected;
    };
    for (const Case& c : {Case{5.0, 2}, Case{4.9, 1}, Case{1.0, 1}, Case{0.0, 1}, Case{8.0, 2}, Case{13.0, 4},
                          Case{29.0, 8}}) {
        const ThreadTeamPolicy policy(8, withFree(kIdle, c.free));
        EXPECT_EQ(policy.current(), c.expected) << c.free << " free";
    }
}

TEST(ThreadTeamPolicyRules, ATryThatCostsTwiceTheTeamPutsTheNextOffTheLongest)
{
    struct Case {
        double tryCost;
        long secondTry;
    };
    // 100 against 40: the longest wait; 60: the wait doubles from 2 to 4.
    for (const Case& c : {Case{100.0, 2 + ThreadTeamPolicy::kLongestWidenInterval}, Case{60.0, 2 + 4}}) {
        ThreadTeamPolicy policy(4, MachineLoad{8, 6});  // starts at 2
        const std::vector<unsigned> sizes =
            drive(policy, Costs{{1, 50.0}, {2, 40.0}, {4, c.tryCost}}, kIdle, 400);
        std::vector<long> tries;
        for (std::size_t call = 0; call < sizes.size(); ++call) {
            if (sizes[call] == 4) {
                tries.push_back(static_cast<long>(call) + 1);
            }
        }
        ASSERT_GE(tries.size(), 2u) << "a try at " << c.tryCost;
        EXPECT_EQ(tries[0], 2) << "a try at " << c.tryCost;
        EXPECT_EQ(tries[1], c.secondTry) << "a try at " << c.tryCost;
    }
}

TEST(ThreadTeamPolicyRules, CallsAreCutWhereTheirTeamNoLongerPays)
{
    // Before the current size has a cost nothing is cut; then a try of the larger size is cut
    // at the current cost less the margin (finishing on the current size), a call on the
    // current size at twice its cost (finishing a size smaller), a try of the smaller never.
    ThreadTeamPolicy policy(8, MachineLoad{8, 4});  // starts at 4
    EXPECT_EQ(policy.cutFor(4).costPerUnit, 0.0);
    EXPECT_EQ(policy.cutFor(2).costPerUnit, 0.0);
    policy.record(policy.choose(kIdle), 40.0);
    struct Case {
        unsigned team;
        double costPerUnit;
        unsigned finishOn;
    };
    for (const Case& c : {Case{8, 40.0 * (1.0 - ThreadTeamPolicy::kWidenMargin), 4},
                          Case{4, 40.0 * ThreadTeamPolicy::kLossFactor, 2}, Case{2, 0.0, 1}}) {
        const ThreadTeamPolicy::Cut cut = policy.cutFor(c.team);
        EXPECT_DOUBLE_EQ(cut.costPerUnit, c.costPerUnit) << c.team << " threads";
        if (c.costPerUnit > 0.0) {
            EXPECT_EQ(cut.finishOn, c.finishOn) << c.team << " threads";
        }
    }
    // A try cut there cost that and what the current size took for the rest: it is not
    // taken, and the next waits longer.
    ASSERT_EQ(policy.choose(kIdle), 8u);
    policy.record(8, policy.cutFor(8).costPerUnit + 30.0);
    EXPECT_EQ(policy.current(), 4u);
    EXPECT_EQ(drive(policy, Costs{{2, 50.0}, {4, 40.0}, {8, 40.0}}, kIdle, 3), (std::vector<unsigned>{4, 4, 4}));
    // A call on one thread is never cut.
    ThreadTeamPolicy single(4, kBusy);
    single.record(single.choose(kBusy), 40.0);
    EXPECT_EQ(single.cutFor(1).costPerUnit, 0.0);
}

TEST(ThreadTeamPolicyRules, SeedsSpreadTheTriesOfTeamsThatStartTogether)
{
    // Teams that never pay: without a seed every team tries at the same calls.
    const Costs costs{{1, 50.0}, {2, 80.0}};
    std::vector<std::vector<unsigned>> unseeded;
    std::vector<std::vector<unsigned>> seeded;
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        ThreadTeamPolicy plain(2, kBusy);
        unseeded.push_back(drive(plain, costs, kIdle, 200));
        ThreadTeamPolicy spread(2, kBusy, seed * 7919);
        seeded.push_back(drive(spread, costs, kIdle, 200));
    }
    EXPECT_EQ(std::count(unseeded.begin(), unseeded.end(), unseeded.front()), 8);
    EXPECT_LT(std::count(seeded.begin(), seeded.end(), seeded.front()), 8);
}

}  // namespace
}  // namespace Kestrova
