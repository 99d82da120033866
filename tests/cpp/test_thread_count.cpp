/*
 * Checks how the worker thread count is derived. OMP_NUM_THREADS may only lower an available
 * count, and the count follows the affinity mask and any cgroup CPU quota. The guards ScopedEnv
 * and ScopedAffinity change process state for one scope and restore it on exit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include <sched.h>

#include "test_support.h"
#include "util/teams/cgroup_cpu_quota.h"
#include "util/teams/thread_count.h"

namespace Kestrova {
namespace {

struct ThreadCase {
    std::optional<std::string> setting;
    uint32_t expected;
};

class OmpNumThreads : public ::testing::TestWithParam<ThreadCase> {};

// "8" leaves 4 because the setting only lowers. "0", "abc" and "-1" are ignored. " 3" and "3a"
// still read as 3, so leading spaces and trailing text are tolerated.
TEST_P(OmpNumThreads, LowersFourAvailableThreadsOnlyToSmallerPositiveNumbers)
{
    const ThreadCase& c = GetParam();
    const TestSupport::ScopedEnv env("OMP_NUM_THREADS", c.setting);
    EXPECT_EQ(Util::limitByOmpNumThreads(4), c.expected) << "OMP_NUM_THREADS=" << c.setting.value_or("<unset>");
}

INSTANTIATE_TEST_SUITE_P(Settings, OmpNumThreads,
                         ::testing::Values(ThreadCase{std::nullopt, 4}, ThreadCase{"2", 2}, ThreadCase{"8", 4},
                                           ThreadCase{"0", 4}, ThreadCase{"abc", 4}, ThreadCase{"-1", 4},
                                           ThreadCase{" 3", 3}, ThreadCase{"3a", 3}));

TEST(OmpNumThreads, UnsetReadsAsZero)
{
    const TestSupport::ScopedEnv env("OMP_NUM_THREADS", std::nullopt);
    EXPECT_EQ(Util::readOmpNumThreads(), 0u);
}

// Narrows the calling thread's affinity mask for one scope.
class ScopedAffinity {
public:
    // Keeps the first cpus CPUs of the current mask, in increasing CPU number, and saves the whole
    // mask for restoring.
    explicit ScopedAffinity(int cpus)
    {
        if (sched_getaffinity(0, sizeof(m_saved), &m_saved) != 0) {
            throw std::runtime_error("cannot read the affinity mask");
        }
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
            if (CPU_ISSET(cpu, &m_saved)) {
                CPU_SET(cpu, &narrowed);
                ++taken;
            }
        }
        if (sched_setaffinity(0, sizeof(narrowed), &narrowed) != 0) {
            throw std::runtime_error("cannot set the affinity mask");
        }
    }
    ~ScopedAffinity() { sched_setaffinity(0, sizeof(m_saved), &m_saved); }
    ScopedAffinity(const ScopedAffinity&) = delete;
    ScopedAffinity& operator=(const ScopedAffinity&) = delete;

private:
    cpu_set_t m_saved;
};

TEST(WorkerThreadCount, FollowsTheAffinityMaskAndOmpNumThreads)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    // Narrowing to two CPUs means nothing on a single-CPU mask.
    if (CPU_COUNT(&allowed) < 2) {
        GTEST_SKIP() << "needs two CPUs";
    }
    // A quota of 0 is treated as no quota. Otherwise the expected count is the smaller of 2 and
    // the quota, so a quota of 1 expects 1.
    const uint32_t quota = Util::cgroupCpuQuota();
    const uint32_t two = quota == 0 ? 2 : std::min(2u, quota);
    const ScopedAffinity narrowed(2);
    {
        const TestSupport::ScopedEnv env("OMP_NUM_THREADS", std::nullopt);
        EXPECT_EQ(Util::usableCpuCount(), two);
        EXPECT_EQ(Util::workerThreadCount(), two);
    }
    {
        const TestSupport::ScopedEnv env("OMP_NUM_THREADS", "8");
        // A larger OMP_NUM_THREADS does not raise the count above the mask and quota.
        EXPECT_EQ(Util::workerThreadCount(), two);
    }
    {
        const TestSupport::ScopedEnv env("OMP_NUM_THREADS", "1");
        // A smaller OMP_NUM_THREADS lowers the count to 1.
        EXPECT_EQ(Util::workerThreadCount(), 1u);
    }
}

}  // namespace
}  // namespace Kestrova
