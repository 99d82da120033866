#pragma once
// How busy the machine is right now, for choosing thread teams.
#include <cstdint>
#include <optional>

#include "util/teams/thread_team_policy.h"

namespace Kestrova::Util {

// The load the teams of this process go by: the process's own finding (processContention())
// while it is fresh, unless the threads the kernel counts as runnable right now
// (/proc/loadavg) show more. The reading alone never makes the machine look quieter than
// measured: a sandbox may show an empty file and a container only its own threads. With
// neither, an older finding; with none, an unknown load.
MachineLoad currentMachineLoad();

// As currentMachineLoad(), for a team that starts: a finding counts the others twice (see
// machine_load.cpp), since a team too large costs a new team far more than one too small.
MachineLoad startingMachineLoad();

// The process's fresh finding alone, or an unknown load, with the free CPUs measured.
MachineLoad measuredMachineLoad();

// What is known of the machine at one moment.
struct LoadEvidence {
    uint32_t usableCpus = 1;
    uint32_t onlineCpus = 1;
    std::optional<double> waitShare;  // the process's finding
    bool findingFresh = false;
    std::optional<uint32_t> runnable;  // /proc/loadavg's count, the reader included
    std::optional<double> freeCpus;  // spare_cpus.h
    bool freeWhileWorking = false;   // SpareCpus::working
    bool quotaThrottled = false;
};

// The rules, for tests: with a reading, the larger of the reading and a fresh finding (a
// reading may hide load, a finding may miss what a whole team would meet); without one, the
// finding however old, else an unknown load. `caution` multiplies the finding's others (a
// team that starts counts them twice). The free CPUs go along as measured.
MachineLoad loadFromEvidence(const LoadEvidence& evidence, double caution);

// The pure parts, for tests. A reading: `runnable` threads of the whole machine (the reader
// included) compete for this process's `usableCpus` in proportion to their share of the
// `onlineCpus`. A finding: a thread that waits `waitShare` of its runnable time shares its
// processor with waitShare / (1 - waitShare) others by fair shares, and so does every usable
// CPU; `caution` multiplies them.
MachineLoad loadFromReading(uint32_t runnable, uint32_t usableCpus, uint32_t onlineCpus);
MachineLoad loadFromWaitShare(double waitShare, uint32_t usableCpus, double caution = 1.0);

}  // namespace Kestrova::Util
