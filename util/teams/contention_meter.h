#pragma once
// How much the process's threads wait for a processor: the process's own finding of how
// busy the machine is, which every thread team of the process follows.
//
// A thread that shares its processor with n - 1 other runnable threads waits (n - 1) / n of
// the time it is runnable, whatever the machine's load figures claim, so the share of wait
// in the recent runnable time of the threads that call the networks measures contention
// directly: about 0 on a machine with idle processors, 2/3 with two busy processes on every
// processor. Each network call samples its calling thread, and the finding serves every team
// at once: the first call of a new network already knows what the calls before it found.
//
// Thread-safety: every member may be called from any thread.
#include <mutex>
#include <optional>

#include "util/teams/run_queue_wait.h"

namespace Kestrova::Util {

class ContentionMeter {
public:
    // Runnable seconds after which older evidence weighs 1/e: a call or two.
    static constexpr double kWindowSeconds = 0.1;
    // A finding older than this (wall seconds) was made under another load, maybe.
    static constexpr double kFreshSeconds = 2.0;

    struct Finding {
        double waitShare = 0.0;  // of the runnable time, 0 to 1
        bool fresh = false;      // evidence added within kFreshSeconds
    };

    // Evidence: `runSeconds` on a processor and `waitSeconds` waiting for one, up to `now`
    // (seconds on a steady clock). The first evidence stands alone; later evidence weighs by
    // its runnable time against kWindowSeconds.
    void add(double runSeconds, double waitSeconds, double now);

    // The recent share of wait, or nullopt before any evidence.
    std::optional<Finding> finding(double now) const;

private:
    mutable std::mutex m_mutex;
    bool m_any = false;
    double m_waitShare = 0.0;
    double m_addedAt = 0.0;
};

// The process's meter.
ContentionMeter& processContention();

// Seconds on the steady clock that processContention() is given.
double steadySeconds();

// Adds the calling thread's schedule since its last sample (at its first sample, its whole
// life) to processContention(), once it amounts to kSampleSeconds of runnable time: shorter
// spans say little, as a thread may wait a whole time slice or none within one.
void sampleCallingThread();
constexpr double kSampleSeconds = 0.002;

// The rule of sampleCallingThread(), for tests: the span of a thread's schedule `now` since
// what it `handed` the meter before (nothing at first: its whole life), once that span
// holds kSampleSeconds of runnable time; `handed` then moves to `now`. A schedule behind
// what was handed belongs to a forked child's thread, which started afresh.
std::optional<ThreadSchedule> spanToHand(ThreadSchedule& handed, const ThreadSchedule& now);

}  // namespace Kestrova::Util
