#include "util/teams/adaptive_team.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

#include <unistd.h>

#include "util/teams/contention_meter.h"
#include "util/teams/machine_load.h"

namespace Kestrova::Util {

namespace {

constexpr double kLongestCutSeconds = 1e6;

// The load a new team starts from, with the calling thread's schedule sampled first.
MachineLoad sampledStartingLoad()
{
    sampleCallingThread();
    return startingMachineLoad();
}

// A seed of its own for every team of every process, so that processes started together do
// not try larger teams at the same calls.
uint64_t teamSeed()
{
    static std::atomic<uint64_t> teams{0};
    const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return ((static_cast<uint64_t>(getpid()) << 32) ^ now ^ (++teams * 0x9E3779B97F4A7C15ULL)) | 1u;
}

std::mutex g_logMutex;
std::shared_ptr<const std::function<void(const std::string&)>> g_log;  // guarded by g_logMutex

void logLine(const std::string& line)
{
    std::shared_ptr<const std::function<void(const std::string&)>> log;
    {
        const std::lock_guard<std::mutex> lock(g_logMutex);
        log = g_log;
    }
    if (log) {
        (*log)(line);
    }
}

// A try of a larger team, or a call cut short, with its cost against the call before it.
std::string costLine(const std::string& name, bool isTry, unsigned team, double ratio, unsigned before,
                     double seconds, unsigned finishedOn)
{
    char figures[64];
    std::snprintf(figures, sizeof figures, "%.2f times the call before it on %u threads (%.2f ms)", ratio, before,
                  seconds * 1000.0);
    std::string line = "Thread team of " + name + ": " + (isTry ? "a try of " : "a call on ") + std::to_string(team) +
                       " threads cost " + figures;
    if (finishedOn != team) {
        line += "; finished on " + std::to_string(finishedOn) + " threads";
    }
    return line;
}

}  // namespace

void setTeamLog(std::function<void(const std::string& line)> log)
{
    auto shared = log ? std::make_shared<const std::function<void(const std::string&)>>(std::move(log)) : nullptr;
    const std::lock_guard<std::mutex> lock(g_logMutex);
    g_log = std::move(shared);
}

AdaptiveTeam::AdaptiveTeam(std::string name, unsigned upperBound)
    : m_name(std::move(name)), m_policy(upperBound, sampledStartingLoad(), teamSeed())
{
}

unsigned AdaptiveTeam::upperBound() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_policy.upperBound();
}

unsigned AdaptiveTeam::current() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_policy.current();
}

void AdaptiveTeam::run(double units, const std::function<unsigned(const TeamTurn& turn)>& body)
{
    sampleCallingThread();
    const MachineLoad load = currentMachineLoad();
    const double perUnit = std::max(units, 1.0);
    const auto start = TeamTurn::Clock::now();
    TeamTurn turn;
    bool triesLarger = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        turn.team = m_policy.choose(load);
        const ThreadTeamPolicy::Cut cut = m_policy.cutFor(turn.team);
        if (cut.costPerUnit > 0.0) {
            turn.finishOn = cut.finishOn;
            // Within what the clock's count holds, whatever an estimate says.
            const double seconds = std::min(cut.costPerUnit * perUnit, kLongestCutSeconds);
            turn.cutAt = start + std::chrono::duration_cast<TeamTurn::Clock::duration>(
                                     std::chrono::duration<double>(seconds));
        }
        triesLarger = turn.team > m_policy.current();
    }
    const unsigned finishedOn = body(turn);
    const std::chrono::duration<double> elapsed = TeamTurn::Clock::now() - start;
    const double cost = elapsed.count() / perUnit;
    unsigned before = 0;
    unsigned after = 0;
    double lastCost = 0.0;
    unsigned lastTeam = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        before = m_policy.current();
        // A call cut short cost at least this much, which is all it can say of its size.
        m_policy.record(turn.team, cost);
        after = m_policy.current();
        lastCost = std::exchange(m_lastCost, cost);
        lastTeam = std::exchange(m_lastTeam, finishedOn);
    }
    if ((triesLarger || finishedOn != turn.team) && lastCost > 0.0) {
        logLine(costLine(m_name, triesLarger, turn.team, cost / lastCost, lastTeam, elapsed.count(), finishedOn));
    }
    if (after != before) {
        logLine("Thread team of " + m_name + ": " + std::to_string(before) + " -> " + std::to_string(after) +
                " threads");
    }
}

}  // namespace Kestrova::Util
