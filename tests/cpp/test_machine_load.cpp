// The load the thread teams go by: the kernel's reading scaled to the process's CPUs, the
// process's own finding of its wait for processors, and how that finding weighs evidence.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "util/teams/contention_meter.h"
#include "util/teams/machine_load.h"
#include "util/teams/run_queue_wait.h"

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

TEST(MachineLoad, TheLargerOfAFreshFindingAndAReadingCounts)
{
    struct Case {
        const char* name;
        std::optional<double> waitShare;
        bool fresh;
        std::optional<uint32_t> runnable;
        double caution;
        uint32_t others;
        LoadSource source;
    };
    // 0.5 waited: 8 others on 8 CPUs; 5 runnable: 4 others.
    for (const Case& c : {Case{"reading larger", 0.2, true, 13u, 1.0, 12, LoadSource::Reading},
                          Case{"finding larger", 0.5, true, 5u, 1.0, 8, LoadSource::Measured},
                          Case{"stale finding", 0.5, false, 5u, 1.0, 4, LoadSource::Reading},
                          Case{"no reading, stale finding", 0.5, false, std::nullopt, 1.0, 8, LoadSource::Measured},
                          Case{"nothing known", std::nullopt, false, std::nullopt, 1.0, 0, LoadSource::Unknown},
                          Case{"a start counts the others twice", 0.5, true, 13u, 2.0, 16, LoadSource::Measured},
                          Case{"but not the reading's", 0.1, true, 13u, 2.0, 12, LoadSource::Reading}}) {
        Util::LoadEvidence evidence;
        evidence.usableCpus = 8;
        evidence.onlineCpus = 8;
        evidence.waitShare = c.waitShare;
        evidence.findingFresh = c.fresh;
        evidence.runnable = c.runnable;
        const MachineLoad load = Util::loadFromEvidence(evidence, c.caution);
        EXPECT_EQ(load.otherRunnable, c.others) << c.name;
        EXPECT_EQ(load.source, c.source) << c.name;
        EXPECT_FALSE(load.freeMeasured()) << c.name;
    }
}

TEST(MachineLoad, FreeCpusGoAlongAsMeasured)
{
    Util::LoadEvidence evidence;
    evidence.freeCpus = 2.5;
    evidence.freeWhileWorking = true;
    evidence.quotaThrottled = true;
    const MachineLoad load = Util::loadFromEvidence(evidence, 1.0);
    EXPECT_EQ(load.freeCpus, 2.5);
    EXPECT_TRUE(load.freeWhileWorking);
    EXPECT_TRUE(load.quotaThrottled);
}

TEST(ContentionMeter, AThreadHandsItsScheduleInSpansOfEnoughRunnableTime)
{
    using Util::ThreadSchedule;
    struct Step {
        ThreadSchedule now;
        std::optional<ThreadSchedule> span;
    };
    const double enough = Util::kSampleSeconds;
    ThreadSchedule handed;
    // The first span is the thread's whole life; a short one waits to grow; a schedule
    // behind what was handed (a forked child's thread) starts afresh.
    for (const Step& step : {Step{{1.0, 0.5}, ThreadSchedule{1.0, 0.5}},
                             Step{{1.0 + enough / 4, 0.5}, std::nullopt},
                             Step{{1.0 + enough / 2, 0.5 + enough}, ThreadSchedule{enough / 2, enough}},
                             Step{{0.2, 0.1}, ThreadSchedule{0.2, 0.1}},
                             Step{{0.2, 0.1}, std::nullopt}}) {
        const std::optional<ThreadSchedule> span = Util::spanToHand(handed, step.now);
        ASSERT_EQ(span.has_value(), step.span.has_value()) << "at " << step.now.runSeconds;
        if (span) {
            EXPECT_NEAR(span->runSeconds, step.span->runSeconds, 1e-12);
            EXPECT_NEAR(span->waitSeconds, step.span->waitSeconds, 1e-12);
        }
    }
}

}  // namespace
}  // namespace Kestrova
