#include "util/teams/adaptive_team.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

#include <unistd.h>

#include "util/teams/contention_meter.h"
#include "util/teams/machine_load.h"

namespace Kestrova::Util {

namespace {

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

void logSizeChange(const std::string& name, unsigned from, unsigned to)
{
    std::shared_ptr<const std::function<void(const std::string&)>> log;
    {
        const std::lock_guard<std::mutex> lock(g_logMutex);
        log = g_log;
    }
    if (log) {
        (*log)("Thread team of " + name + ": " + std::to_string(from) + " -> " + std::to_string(to) + " threads");
    }
}

}  // namespace

void setTeamSizeLog(std::function<void(const std::string& line)> log)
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

void AdaptiveTeam::run(double units, const std::function<void(unsigned team)>& body)
{
    sampleCallingThread();
    const MachineLoad load = currentMachineLoad();
    unsigned team = 1;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        team = m_policy.choose(load);
    }
    const auto start = std::chrono::steady_clock::now();
    body(team);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    unsigned before = 0;
    unsigned after = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        before = m_policy.current();
        m_policy.record(team, elapsed.count() / std::max(units, 1.0));
        after = m_policy.current();
    }
    if (after != before) {
        logSizeChange(m_name, before, after);
    }
}

}  // namespace Kestrova::Util
