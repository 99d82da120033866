// Spare CPUs: the idle time of the CPUs the process may use, and the room its quota leaves.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/teams/contention_meter.h"
#include "util/teams/spare_cpus.h"

namespace Kestrova {
namespace {

using Util::CpuTicks;
using Util::QuotaUse;

// Three CPUs of a machine: user nice system idle iowait irq softirq steal guest guest_nice.
const std::string kStat =
    "cpu  300 0 30 600 30 0 0 0 0 0\n"
    "cpu0 100 0 10 100 10 0 0 0 0 0\n"
    "cpu1 100 0 10 200 10 0 0 0 0 0\n"
    "cpu2 100 0 10 300 10 0 0 30 5 0\n"
    "intr 12345 0 0\n";

TEST(SpareCpus, OnlyTheUsableCpusCountWithIowaitIdleAndStealBusy)
{
    struct Case {
        std::vector<bool> usable;
        std::optional<CpuTicks> expected;
    };
    for (const Case& c : {Case{{true, true, true}, CpuTicks{630, 990, 3}},
                          Case{{false, true}, CpuTicks{210, 320, 1}},
                          Case{{false, false, true}, CpuTicks{310, 450, 1}},
                          Case{{false, false, false, true}, std::nullopt}, Case{{}, std::nullopt}}) {
        const std::optional<CpuTicks> ticks = Util::parseCpuTicks(kStat, c.usable);
        ASSERT_EQ(ticks.has_value(), c.expected.has_value()) << c.usable.size() << " CPUs in the mask";
        if (ticks) {
            EXPECT_EQ(ticks->idle, c.expected->idle);
            EXPECT_EQ(ticks->total, c.expected->total);
            EXPECT_EQ(ticks->cpus, c.expected->cpus);
        }
    }
}

TEST(SpareCpus, IdleCpusAreTheCountTimesTheIdleShareOfTheSpan)
{
    const CpuTicks before{100, 1000, 4};
    EXPECT_DOUBLE_EQ(*Util::idleCpusBetween(before, CpuTicks{300, 1400, 4}), 2.0);
    EXPECT_DOUBLE_EQ(*Util::idleCpusBetween(before, CpuTicks{100, 1400, 4}), 0.0);
    EXPECT_FALSE(Util::idleCpusBetween(before, before).has_value());                     // no time passed
    EXPECT_FALSE(Util::idleCpusBetween(before, CpuTicks{300, 1400, 3}).has_value());  // another mask
}

TEST(SpareCpus, AQuotaLeavesNoRoomOnceThrottledAndOtherwiseWhatItsGroupDidNotUse)
{
    const QuotaUse v1 = Util::parseQuotaUse("nr_periods 10\nnr_throttled 2\nthrottled_time 500\n");
    EXPECT_EQ(v1.throttledPeriods, 2u);
    EXPECT_FALSE(v1.usageMicroseconds.has_value());
    const QuotaUse v2 = Util::parseQuotaUse("usage_usec 1000000\nuser_usec 900000\nnr_periods 10\nnr_throttled 2\n");
    ASSERT_TRUE(v2.usageMicroseconds.has_value());
    EXPECT_EQ(*v2.usageMicroseconds, 1000000u);

    QuotaUse later = v2;
    *later.usageMicroseconds += 250000;  // 2.5 CPUs over 0.1 s
    EXPECT_DOUBLE_EQ(*Util::quotaRoomBetween(4.0, v2, later, 0.1), 1.5);
    EXPECT_DOUBLE_EQ(*Util::quotaRoomBetween(2.0, v2, later, 0.1), 0.0);
    later.throttledPeriods += 1;
    EXPECT_DOUBLE_EQ(*Util::quotaRoomBetween(4.0, v2, later, 0.1), 0.0);
    EXPECT_FALSE(Util::quotaRoomBetween(4.0, v1, v1, 0.1).has_value());  // v1 tells throttling only
    EXPECT_DOUBLE_EQ(*Util::quotaRoomBetween(4.0, v1, QuotaUse{3, std::nullopt}, 0.1), 0.0);
}

TEST(SpareCpus, RoomIsWhatOthersLeftThroughTheRecentSpans)
{
    using Util::SpareCpus;
    using Util::SpareSpan;
    // Spans of 0.1 s ending at 10.1 to 10.5 (idle CPUs, the process's own, throttled): the
    // fewest CPUs left to the process by the spans that ended within 0.3 s of the newest.
    const std::vector<SpareSpan> spans{{0.0, 1.0, true, 10.1},
                                       {3.0, 1.0, false, 10.21},
                                       {2.0, 1.5, false, 10.3},
                                       {4.0, 1.0, false, 10.4},
                                       {3.5, 2.0, false, 10.5}};
    const SpareCpus sustained = Util::sustainedSpare(spans);
    EXPECT_DOUBLE_EQ(sustained.freeCpus, 3.5);
    EXPECT_FALSE(sustained.throttled);
    const SpareCpus withThrottling = Util::sustainedSpare({spans.begin(), spans.begin() + 3});
    EXPECT_DOUBLE_EQ(withThrottling.freeCpus, 1.0);
    EXPECT_TRUE(withThrottling.throttled);
    EXPECT_DOUBLE_EQ(Util::sustainedSpare({spans.back()}).freeCpus, 5.5);
    // Spans in which the process hardly ran say nothing of the room beside its work.
    const std::vector<SpareSpan> waiting{{7.9, 0.1, false, 10.1}, {1.0, 1.0, false, 10.2}, {7.8, 0.2, false, 10.3}};
    EXPECT_DOUBLE_EQ(Util::sustainedSpare(waiting).freeCpus, 2.0);
    EXPECT_TRUE(Util::sustainedSpare(waiting).working);
    EXPECT_DOUBLE_EQ(Util::sustainedSpare({waiting.front()}).freeCpus, 0.1);
    EXPECT_FALSE(Util::sustainedSpare({waiting.front()}).working);
}

TEST(SpareCpus, TheProcesssCountersAreReadWhereTheKernelKeepsThem)
{
    // The first span began when the module loaded; after it, a measurement within the CPUs.
    const double until = Util::steadySeconds() + Util::kSpareSpanSeconds;
    while (Util::steadySeconds() < until) {
    }
    const std::optional<Util::SpareCpus> spare = Util::spareCpus();
    if (!spare) {
        GTEST_SKIP() << "no /proc/stat here";
    }
    EXPECT_GE(spare->freeCpus, 0.0);
}

}  // namespace
}  // namespace Kestrova
