#pragma once
// How many of the CPUs this process may use stood idle lately: direct evidence of room for a
// larger thread team. The kernel counts each CPU's idle time (/proc/stat); only the CPUs in
// the process's affinity mask count, so a pool of workers pinned to a CPU set sees its own
// CPUs full even where the machine as a whole has idle ones, which a load figure spread over
// every CPU cannot tell. Under a CPU quota the room left in the quota counts too: none in a
// span in which the quota's group was throttled, else the quota less what the group used
// where that use is counted (cgroup v2 cpu.stat, v1 cpuacct.usage).
//
// Thread-safety: spareCpus() may be called from any thread.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace Kestrova::Util {

// Idle and total time of some CPUs, in the kernel's clock ticks.
struct CpuTicks {
    uint64_t idle = 0;
    uint64_t total = 0;
    uint32_t cpus = 0;
};

// The sums over the CPUs whose numbers `usable` marks true, from the text of /proc/stat
// ("cpuN user nice system idle iowait irq softirq steal ..."; idle and iowait count as
// idle); nullopt when no usable CPU has a line.
std::optional<CpuTicks> parseCpuTicks(std::string_view procStat, const std::vector<bool>& usable);

// The idle CPUs between two readings: their count times the idle share of their time;
// nullopt when no time passed between them.
std::optional<double> idleCpusBetween(const CpuTicks& before, const CpuTicks& after);

// What a quota's cpu.stat says of a span.
struct QuotaUse {
    uint64_t throttledPeriods = 0;
    std::optional<uint64_t> usageMicroseconds;  // where the group's CPU time is counted
};
QuotaUse parseQuotaUse(std::string_view cpuStat);

// The room left under a quota of `quotaCpus` over `wallSeconds` between two readings: none
// when the group was throttled in between, the quota less the group's use where the use is
// known, else nullopt (nothing said).
std::optional<double> quotaRoomBetween(double quotaCpus, const QuotaUse& before, const QuotaUse& after,
                                       double wallSeconds);

// One span between two readings: the CPUs that stood idle, the CPUs' worth of time this
// process's own threads ran, whether the quota's group ran out of its quota, and when the
// span ended (steady seconds).
struct SpareSpan {
    double idleCpus = 0.0;
    double ownCpus = 0.0;
    bool throttled = false;
    double end = 0.0;
};

// What the recent spans say together.
struct SpareCpus {
    // The fewest CPUs that any span left to this process, idle or running its own threads:
    // what other processes did not take, the room for this process's teams.
    double freeCpus = 0.0;
    bool throttled = false;  // in any span
    // Some span counted in which the process worked; without one (it only waited lately),
    // freeCpus is its own use alone, which says there is no room but not that there is none
    // for the team it has.
    bool working = false;
};

// The spans in order (at least one), of which those that ended within kSustainSeconds of the
// newest count. A CPU that stood idle for one span only, while a worker beside read a file,
// is no room for a team; nor are the idle CPUs of a span in which the process itself ran less
// than kActiveCpus (a pool that waited for work saw every CPU idle, and is about to fill
// them): with no other span, the free CPUs are only the newest span's own.
SpareCpus sustainedSpare(const std::vector<SpareSpan>& spans);
constexpr double kSustainSeconds = 0.3;
constexpr double kActiveCpus = 0.5;

// /proc/stat counts in ticks of 10 ms: a span of 0.05 s has five a CPU, forty on eight.
constexpr double kSpareSpanSeconds = 0.05;
constexpr double kStartSpanSeconds = 0.02;
constexpr double kSpareFreshSeconds = 2.0;

// What the spans of the last kSustainSeconds say (sustainedSpare()), each of at least
// `shortestSpan` seconds, the newest ended within kSpareFreshSeconds, or nullopt where the
// kernel's counters cannot be read. The first span starts when the module loads; a team that
// starts soon after asks for a shorter span than the calls, coarse but better than none, and
// waits for the rest of it when it is younger still (once in a process's life).
std::optional<SpareCpus> spareCpus(double shortestSpan = kSpareSpanSeconds, bool waitForSpan = false);

}  // namespace Kestrova::Util
