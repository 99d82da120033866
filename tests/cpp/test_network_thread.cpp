// Every network runs on one thread of the process, whichever thread calls.
#include <gtest/gtest.h>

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

TEST(NetworkThread, TheMainThreadKeepsItsNetworks)
{
    ASSERT_EQ(gettid(), getpid()) << "the tests run on the main thread";
    std::thread::id runner;
    Util::runOnNetworkThread([&] { runner = std::this_thread::get_id(); });
    EXPECT_EQ(runner, std::this_thread::get_id());
}

// Runs `call` on a thread other than the main one, which hands its networks over.
void fromAnotherThread(const std::function<void()>& call)
{
    std::thread(call).join();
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
