// The search team: every item of a run is done exactly once, by members with distinct
// numbers below the team size, also when several callers share the team at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "matching/search_team.h"

namespace Kestrova {
namespace {

constexpr std::size_t kItems = 2000;

// One run sharing kItems through an atomic queue, as the searches share tiles.
bool runOnce(SearchTeam& team, unsigned members)
{
    std::atomic<std::size_t> next{0};
    std::vector<std::atomic<int>> done(kItems);
    std::mutex mutex;
    std::set<unsigned> seen;
    bool distinct = true;
    team.run(members, kItems, [&](unsigned member) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            distinct = distinct && member < members && seen.insert(member).second;
        }
        std::size_t mine = 0;
        for (std::size_t i = next++; i < kItems; i = next++, ++mine) {
            ++done[i];
        }
        return mine;
    });
    bool once = true;
    for (const std::atomic<int>& d : done) {
        once = once && d.load() == 1;
    }
    return distinct && once && seen.count(0) == 1;
}

TEST(SearchTeam, EveryItemOnceByDistinctMembers)
{
    SearchTeam team(4);
    for (unsigned members : {1u, 2u, 4u, 9u}) {
        for (int run = 0; run < 50; ++run) {
            ASSERT_TRUE(runOnce(team, members)) << members;
        }
    }
}

TEST(SearchTeam, CallersSharingTheTeamAllFinish)
{
    SearchTeam team(3);
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&] {
            for (int run = 0; run < 100; ++run) {
                failures += runOnce(team, 3) ? 0 : 1;
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

// The caller may find every unit taken by helpers that were quicker to start: the run still
// ends normally, with each unit done once, and the team keeps searching afterwards.
TEST(SearchTeam, CallerThatDidNoUnitsEndsTheRun)
{
    SearchTeam team(4);
    for (int run = 0; run < 20; ++run) {
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> finished{0};
        team.run(4, kItems, [&](unsigned member) {
            std::size_t mine = 0;
            if (member == 0) {
                // Leaves the work to the helpers, for as long as they take to come.
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
                while (finished.load() < kItems && std::chrono::steady_clock::now() < until) {
                    std::this_thread::yield();
                }
            }
            for (std::size_t i = next++; i < kItems; i = next++, ++mine) {
                ++finished;
            }
            return mine;
        });
        ASSERT_EQ(finished.load(), kItems);
    }
    EXPECT_TRUE(runOnce(team, 4));
}

// A child forked after the helpers started has none: its searches still do every item,
// and the team goes without touching the parent's threads.
TEST(SearchTeam, ForkedChildSearchesAloneAndExitsCleanly)
{
    auto team = std::make_unique<SearchTeam>(4);
    ASSERT_TRUE(runOnce(*team, 4));
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const bool searched = runOnce(*team, 4) && runOnce(*team, 4);
        team.reset();
        _exit(searched ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_TRUE(runOnce(*team, 4));
}

}  // namespace
}  // namespace Kestrova
