// Every network runs on one thread of the process, whichever thread calls.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <omp.h>
#include <unistd.h>

#include "util/teams/network_thread.h"

namespace Kestrova {
namespace {

TEST(NetworkThread, CallsFromManyThreadsRunOnOneOtherThread)
{
    std::set<std::thread::id> runners;
    std::set<std::thread::id> callers;
    std::vector<std::thread> threads;
    std::mutex mutex;
    for (int caller = 0; caller < 4; ++caller) {
        threads.emplace_back([&] {
            for (int call = 0; call < 20; ++call) {
                Util::runOnNetworkThread([&] {
                    const std::lock_guard<std::mutex> lock(mutex);
                    runners.insert(std::this_thread::get_id());
                });
            }
            const std::lock_guard<std::mutex> lock(mutex);
            callers.insert(std::this_thread::get_id());
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_EQ(runners.size(), 1u);
    EXPECT_EQ(callers.count(*runners.begin()), 0u);
    EXPECT_NE(*runners.begin(), std::this_thread::get_id());
}

// Runs `call` on a thread other than the main one, which hands its networks over.
void fromAnotherThread(const std::function<void()>& call)
{
    std::thread(call).join();
}

std::size_t threadsOfTheProcess()
{
    std::size_t threads = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        static_cast<void>(entry);
        ++threads;
    }
    return threads;
}

// The main thread runs its networks itself until another thread calls; from then on they run
// on the network thread, and the threads of the main thread's own OpenMP pool end. True when
// all of that held.
bool mainThreadHandsOverOnceAnotherThreadHasCalled()
{
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id alone;
    Util::runOnNetworkThread([&] {
        alone = std::this_thread::get_id();
#pragma omp parallel num_threads(3)
        static_cast<void>(omp_get_thread_num());
    });
    std::thread::id other;
    fromAnotherThread([&] { Util::runOnNetworkThread([&] { other = std::this_thread::get_id(); }); });
    const std::size_t withPool = threadsOfTheProcess();
    std::thread::id after;
    Util::runOnNetworkThread([&] { after = std::this_thread::get_id(); });
    std::size_t withoutPool = threadsOfTheProcess();
    for (int wait = 0; wait < 100 && withoutPool + 2 > withPool; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // ended threads leave soon
        withoutPool = threadsOfTheProcess();
    }
    return alone == self && after == other && after != self && withoutPool + 2 <= withPool;
}

// In a process of its own, where no earlier test's callers count.
TEST(NetworkThread, TheMainThreadHandsOverOnceAnotherThreadHasCalled)
{
    ASSERT_EQ(gettid(), getpid()) << "the tests run on the main thread";
    // A fresh process, not a fork: a forked child's OpenMP pool would be the parent's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(mainThreadHandsOverOnceAnotherThreadHasCalled() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(NetworkThread, BodiesMayNestAndOpenParallelRegions)
{
    int threadsSeen = 0;
    fromAnotherThread([&] {
        Util::runOnNetworkThread([&] {
            Util::runOnNetworkThread([&] {  // runs at once: the thread does not wait for itself
#pragma omp parallel num_threads(2)
                {
#pragma omp single
                    threadsSeen = omp_get_num_threads();
                }
            });
        });
    });
    EXPECT_GE(threadsSeen, 1);
}

TEST(NetworkThread, AnExceptionReachesTheCaller)
{
    fromAnotherThread([] {
        EXPECT_THROW(Util::runOnNetworkThread([] { throw std::invalid_argument("refused"); }),
                     std::invalid_argument);
        int after = 0;
        Util::runOnNetworkThread([&] { after = 1; });  // the thread serves on
        EXPECT_EQ(after, 1);
    });
}

}  // namespace
}  // namespace Kestrova
