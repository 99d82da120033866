#pragma once
// A thread team whose size follows what its calls cost: the policy of ThreadTeamPolicy,
// fed with the wall time of each call and the machine's load before it. Each call first
// samples its thread's wait for a processor into the process's finding (about 3
// microseconds); the load is the larger of that finding and /proc/loadavg (about 4), with
// the idle time of the process's CPUs (spare_cpus.h) as the word on room. A new team starts
// from the cautious count of startingMachineLoad().
#include <functional>
#include <mutex>
#include <string>

#include "util/teams/thread_team_policy.h"

namespace Kestrova::Util {

class AdaptiveTeam {
public:
    // Sizes from 1 to `upperBound`, starting from what the machine has room for now. `name`
    // names the team in the lines of setTeamSizeLog().
    AdaptiveTeam(std::string name, unsigned upperBound);
    AdaptiveTeam(const AdaptiveTeam&) = delete;
    AdaptiveTeam& operator=(const AdaptiveTeam&) = delete;

    unsigned upperBound() const;
    // The size in use now.
    unsigned current() const;

    // Runs body(team) with the team size chosen for this call and learns from its wall time
    // per unit of work; `units` measures the call's work where calls differ in size (pixels
    // fed), 1 where they do not. A call that throws teaches nothing.
    void run(double units, const std::function<void(unsigned team)>& body);

private:
    const std::string m_name;
    mutable std::mutex m_mutex;  // guards the members below; never held while body runs
    ThreadTeamPolicy m_policy;
};

// Where every team of the process reports a change of the size it uses: one line of text,
// for a log at trace level. None by default.
void setTeamSizeLog(std::function<void(const std::string& line)> log);

}  // namespace Kestrova::Util
