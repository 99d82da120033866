#pragma once
// A thread team whose size follows what its calls cost: the policy of ThreadTeamPolicy,
// fed with the wall time of each call and the machine's load before it. Each call first
// samples its thread's wait for a processor into the process's finding (about 3
// microseconds); the load is the larger of that finding and /proc/loadavg (about 4), with
// the idle time of the process's CPUs (spare_cpus.h) as the word on room. A new team starts
// from the cautious count of startingMachineLoad().
//
// A try of a larger team is given a time by which it must have finished to pay, and a call on
// the current size one by which it must have finished unless the machine turned crowded: a
// call that can stop between its steps (a network, layer by layer) finishes on a smaller team
// once that time has passed, so a try made on wrong evidence, or a team grown on it, costs at
// most about twice a call.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "util/teams/thread_team_policy.h"

namespace Kestrova::Util {

// The team of one call.
struct TeamTurn {
    using Clock = std::chrono::steady_clock;

    unsigned team = 1;      // the size to run on
    unsigned finishOn = 1;  // the size for the rest of a call cut at cutAt
    // A call still running then is no longer worth its team (see ThreadTeamPolicy::cutFor):
    // what is left of it belongs on finishOn. The end of time for a call that is never cut.
    Clock::time_point cutAt = Clock::time_point::max();

    bool cuttable() const { return cutAt != Clock::time_point::max(); }
};

class AdaptiveTeam {
public:
    // Sizes from 1 to `upperBound`, starting from what the machine has room for now. `name`
    // names the team in the lines of setTeamLog().
    AdaptiveTeam(std::string name, unsigned upperBound);
    AdaptiveTeam(const AdaptiveTeam&) = delete;
    AdaptiveTeam& operator=(const AdaptiveTeam&) = delete;

    unsigned upperBound() const;
    // The size in use now.
    unsigned current() const;

    // Runs body(turn) with the team chosen for this call and learns from its wall time per
    // unit of work; `units` measures the call's work where calls differ in size (pixels fed),
    // 1 where they do not. body returns the size it finished on: turn.team, or turn.finishOn
    // where it cut the call. A call that throws teaches nothing.
    void run(double units, const std::function<unsigned(const TeamTurn& turn)>& body);

private:
    const std::string m_name;
    mutable std::mutex m_mutex;  // guards the members below; never held while body runs
    ThreadTeamPolicy m_policy;
    double m_lastCost = 0.0;  // per unit, of the call before; 0 before the first
    unsigned m_lastTeam = 0;
};

// Where every team of the process reports a change of the size it uses, and each try of a
// larger size or call cut short with its cost against the call before it: one line of text,
// for a log at trace level. None by default.
void setTeamLog(std::function<void(const std::string& line)> log);

}  // namespace Kestrova::Util
