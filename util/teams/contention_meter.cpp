/*
 * Keeps one process-wide, exponentially smoothed share of wait in runnable time.
 * sampleCallingThread reads the calling thread's schedule, and spanToHand cuts out the part not
 * yet handed over, tracked in a thread_local. add then blends that part in under the meter's
 * mutex, and finding reads the result back with its freshness.
 */
#include "util/teams/contention_meter.h"

#include <chrono>
#include <cmath>

namespace Kestrova::Util {

void ContentionMeter::add(double runSeconds, double waitSeconds, double now)
{
    const double runnable = runSeconds + waitSeconds;
    if (!(runnable > 0.0)) {
        return;
    }
    const double share = waitSeconds / runnable;
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The weight grows with the evidence's runnable time: 0.1 s weighs 1 - 1/e ≈ 0.63 and a 2 ms
    // span about 0.02. The first evidence replaces the initial 0 outright.
    const double weight = m_any ? 1.0 - std::exp(-runnable / kWindowSeconds) : 1.0;
    m_waitShare += weight * (share - m_waitShare);
    m_any = true;
    m_addedAt = now;
}

std::optional<ContentionMeter::Finding> ContentionMeter::finding(double now) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_any) {
        return std::nullopt;
    }
    // Fresh only when the last evidence came within kFreshSeconds of `now`, on the same steady
    // clock that add was given.
    return Finding{m_waitShare, now - m_addedAt <= kFreshSeconds};
}

ContentionMeter& processContention()
{
    static ContentionMeter meter;
    return meter;
}

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::optional<ThreadSchedule> spanToHand(ThreadSchedule& handed, const ThreadSchedule& now)
{
    // Either counter behind what was handed means a new schedule, so `handed` drops to zero and
    // the whole new schedule counts.
    if (now.runSeconds < handed.runSeconds || now.waitSeconds < handed.waitSeconds) {
        handed = ThreadSchedule{};
    }
    const ThreadSchedule span{now.runSeconds - handed.runSeconds, now.waitSeconds - handed.waitSeconds};
    // A short span is not handed over and `handed` stays put, so the span keeps growing until a
    // later call reaches kSampleSeconds.
    if (span.runSeconds + span.waitSeconds < kSampleSeconds) {
        return std::nullopt;
    }
    handed = now;
    return span;
}

void sampleCallingThread()
{
    // What this thread has handed to the meter so far; a thread's schedule starts at 0.
    thread_local ThreadSchedule handed;
    const std::optional<ThreadSchedule> now = callingThreadSchedule();
    if (!now) {
        return;
    }
    if (const std::optional<ThreadSchedule> span = spanToHand(handed, *now)) {
        processContention().add(span->runSeconds, span->waitSeconds, steadySeconds());
    }
}

}  // namespace Kestrova::Util
