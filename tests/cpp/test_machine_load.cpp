// The load the thread teams go by: the kernel's reading scaled to the process's CPUs, the
// process's own finding of its wait for processors, and how that finding weighs evidence.
#include <gtest/gtest.h>

#include <thread>

#include "util/contention_meter.h"
#include "util/machine_load.h"
#include "util/run_queue_wait.h"

namespace Kestrova {
namespace {

using Util::ContentionMeter;
using Util::LoadSource;
using Util::MachineLoad;

TEST(MachineLoad, AReadingCountsTheOthersOnTheProcesssShareOfTheCpus)
{
    struct Case {
        uint32_t runnable, usable, online, others;
    };
    // The reader itself is no other; the rest spread over every online CPU.
    for (const Case& c : {Case{0, 8, 8, 0}, Case{1, 8, 8, 0}, Case{17, 8, 8, 16}, Case{17, 4, 8, 8},
                          Case{17, 2, 16, 2}, Case{4, 2, 8, 1}, Case{9, 8, 4, 8}, Case{5, 0, 0, 4}}) {
        const MachineLoad load = Util::loadFromReading(c.runnable, c.usable, c.online);
        EXPECT_EQ(load.otherRunnable, c.others) << c.runnable << " runnable, " << c.usable << " of " << c.online;
        EXPECT_EQ(load.usableCpus, std::max(c.usable, 1u));
        EXPECT_EQ(load.source, LoadSource::Reading);
    }
}

TEST(MachineLoad, AShareOfWaitStandsForOthersOnEveryUsableCpu)
{
    struct Case {
        double waitShare;
        uint32_t usable;
        double caution;
        uint32_t others;
    };
    // Waiting half the time: one other per CPU by fair shares, two thirds: two; a cautious
    // count doubles them; a share near 1 is capped.
    for (const Case& c : {Case{0.0, 8, 1, 0}, Case{0.03, 8, 2, 0}, Case{0.5, 8, 1, 8}, Case{0.5, 8, 2, 16},
                          Case{2.0 / 3.0, 8, 1, 16}, Case{1.0 / 3.0, 8, 2, 8}, Case{2.0 / 3.0, 2, 1, 4},
                          Case{1.0, 4, 1, 76}, Case{-0.2, 8, 2, 0}}) {
        const MachineLoad load = Util::loadFromWaitShare(c.waitShare, c.usable, c.caution);
        EXPECT_EQ(load.otherRunnable, c.others) << c.waitShare << " on " << c.usable << ", caution " << c.caution;
        EXPECT_EQ(load.source, LoadSource::Measured);
    }
}

TEST(ContentionMeter, TheFirstEvidenceStandsAloneAndLaterEvidenceWeighsByItsLength)
{
    ContentionMeter meter;
    EXPECT_FALSE(meter.finding(0.0).has_value());
    meter.add(0.1, 0.2, 10.0);  // a long busy history
    ASSERT_TRUE(meter.finding(10.0).has_value());
    EXPECT_NEAR(meter.finding(10.0)->waitShare, 2.0 / 3.0, 1e-9);

    // A short quiet span moves the finding a little, a long one nearly all the way.
    meter.add(0.005, 0.0, 10.1);
    const double afterShort = meter.finding(10.1)->waitShare;
    EXPECT_GT(afterShort, 0.6);
    EXPECT_LT(afterShort, 2.0 / 3.0);
    meter.add(0.5, 0.0, 10.6);
    EXPECT_LT(meter.finding(10.6)->waitShare, 0.01);

    meter.add(0.0, 0.0, 11.0);  // no evidence: nothing changes, not even the freshness
    EXPECT_TRUE(meter.finding(10.6 + ContentionMeter::kFreshSeconds)->fresh);
    EXPECT_FALSE(meter.finding(10.7 + ContentionMeter::kFreshSeconds)->fresh);
}

TEST(ContentionMeter, ThreadsSampleTheirOwnSchedule)
{
    // A thread that has run its first milliseconds hands them to the process's finding,
    // which is fresh afterwards.
    if (!Util::callingThreadSchedule()) {
        GTEST_SKIP() << "this kernel keeps no account of a thread's wait";
    }
    std::thread([] {
        const double until = Util::steadySeconds() + 0.01;
        while (Util::steadySeconds() < until) {
        }
        Util::sampleCallingThread();
    }).join();
    const auto finding = Util::processContention().finding(Util::steadySeconds());
    ASSERT_TRUE(finding.has_value());
    EXPECT_TRUE(finding->fresh);
    EXPECT_GE(finding->waitShare, 0.0);
    EXPECT_LE(finding->waitShare, 1.0);
    EXPECT_EQ(Util::measuredMachineLoad().source, LoadSource::Measured);
}

}  // namespace
}  // namespace Kestrova
