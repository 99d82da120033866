#include "util/teams/machine_load.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <unistd.h>

#include "util/teams/contention_meter.h"
#include "util/teams/spare_cpus.h"
#include "util/teams/thread_count.h"

namespace Kestrova::Util {
namespace {

// A share of wait this close to 1 stands for a machine as crowded as any.
constexpr double kLargestWaitShare = 0.95;
// The scheduler favours a thread that sleeps between its calls over the busy ones, so it
// waits less than its fair share: measured here, about 0.45 of its runnable time beside one
// busy process per CPU and 0.5 to 0.65 beside two, against fair shares of 0.5 and 0.67, and
// 0.15 to 0.35 in some runs beside one. A team, whose members all work until the barrier,
// gets no such favour. A new team counts the others twice: it repacks its weights on the
// team it starts with, and has no smaller size measured to drop to, so a team too large
// costs it far more than one too small.
constexpr double kStartCaution = 2.0;

// The fourth field of /proc/loadavg, "runnable/total", counts the runnable threads of the
// whole machine at this instant (the reader included); nullopt when it cannot be read or
// parsed, which says nothing of the load.
std::optional<uint32_t> runnableThreads()
{
    std::FILE* file = std::fopen("/proc/loadavg", "re");
    if (file == nullptr) {
        return std::nullopt;
    }
    double averages[3] = {};
    unsigned runnable = 0;
    const int fields = std::fscanf(file, "%lf %lf %lf %u/", &averages[0], &averages[1], &averages[2], &runnable);
    std::fclose(file);
    return fields == 4 ? std::optional<uint32_t>(runnable) : std::nullopt;
}

struct Cpus {
    uint32_t usable;
    uint32_t online;
};

const Cpus& cpus()
{
    static const Cpus counts = [] {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        const uint32_t usable = std::max<uint32_t>(usableCpuCount(), 1);
        return Cpus{usable, std::max<uint32_t>(online > 0 ? static_cast<uint32_t>(online) : usable, usable)};
    }();
    return counts;
}

}  // namespace

MachineLoad loadFromReading(uint32_t runnable, uint32_t usableCpus, uint32_t onlineCpus)
{
    const uint32_t usable = std::max<uint32_t>(usableCpus, 1);
    const uint32_t online = std::max(onlineCpus, usable);
    const uint32_t others = runnable > 1 ? runnable - 1 : 0;
    const uint64_t onOurs = (static_cast<uint64_t>(others) * usable + online / 2) / online;
    return MachineLoad{usable, static_cast<uint32_t>(onOurs), LoadSource::Reading};
}

MachineLoad loadFromWaitShare(double waitShare, uint32_t usableCpus, double caution)
{
    const uint32_t usable = std::max<uint32_t>(usableCpus, 1);
    const double share = std::clamp(waitShare, 0.0, kLargestWaitShare);
    const double othersPerCpu = caution * share / (1.0 - share);
    return MachineLoad{usable, static_cast<uint32_t>(std::lround(othersPerCpu * usable)), LoadSource::Measured};
}

MachineLoad loadFromEvidence(const LoadEvidence& evidence, double caution)
{
    const std::optional<MachineLoad> found =
        evidence.waitShare ? std::optional<MachineLoad>(loadFromWaitShare(*evidence.waitShare, evidence.usableCpus, caution))
                           : std::nullopt;
    MachineLoad load;
    if (evidence.runnable) {
        const MachineLoad reading = loadFromReading(*evidence.runnable, evidence.usableCpus, evidence.onlineCpus);
        load = found && evidence.findingFresh && found->otherRunnable > reading.otherRunnable ? *found : reading;
    } else {
        load = found.value_or(MachineLoad{std::max<uint32_t>(evidence.usableCpus, 1), 0, LoadSource::Unknown});
    }
    load.freeCpus = evidence.freeCpus.value_or(-1.0);
    load.freeWhileWorking = evidence.freeWhileWorking;
    load.quotaThrottled = evidence.quotaThrottled;
    return load;
}

namespace {

LoadEvidence evidenceNow(bool withReading, bool starting = false)
{
    LoadEvidence evidence;
    evidence.usableCpus = cpus().usable;
    evidence.onlineCpus = cpus().online;
    if (const std::optional<ContentionMeter::Finding> finding = processContention().finding(steadySeconds())) {
        evidence.waitShare = finding->waitShare;
        evidence.findingFresh = finding->fresh;
    }
    if (withReading) {
        evidence.runnable = runnableThreads();
    }
    if (const std::optional<SpareCpus> spare = starting ? spareCpus(kStartSpanSeconds, true) : spareCpus()) {
        evidence.freeCpus = spare->freeCpus;
        evidence.freeWhileWorking = spare->working;
        evidence.quotaThrottled = spare->throttled;
    }
    return evidence;
}

}  // namespace

MachineLoad measuredMachineLoad()
{
    LoadEvidence evidence = evidenceNow(false);
    if (!evidence.findingFresh) {
        evidence.waitShare.reset();  // an old finding says nothing of the machine now
    }
    return loadFromEvidence(evidence, 1.0);
}

MachineLoad currentMachineLoad()
{
    return loadFromEvidence(evidenceNow(true), 1.0);
}

MachineLoad startingMachineLoad()
{
    return loadFromEvidence(evidenceNow(true, true), kStartCaution);
}

}  // namespace Kestrova::Util
