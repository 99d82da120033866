#pragma once
// Chooses the size of a thread team call by call, from what the calls cost.
//
// A team pays only while its threads hold their processors: every parallel loop ends at a
// barrier, and on a machine with more runnable threads than processors a member the
// scheduler has parked holds the whole team for a time slice. Members that spin are fast
// while the machine is free and ruinous while it is not; members that sleep are the
// reverse. So no fixed size suits both, and the load of a shared machine comes and goes
// within one process's life. The policy keeps a cost estimate per team size and:
// - starts from the sizes the machine has room for right now (all of them on an idle
//   machine, one thread on a busy one or when nothing is known of the load), so a first
//   call on a busy machine is not slow;
// - uses the size with the best recent cost; a size that costs more than the next smaller
//   one, or a call that costs twice what that size cost, drops the team a step at once;
// - tries the next larger size now and then, more rarely after each try that did not pay,
//   and sooner while the machine shows a processor for the extra members than while it
//   does not; a larger size is taken only when it saves at least kWidenMargin, since its
//   members burn processor time that others could use;
// - tries the next smaller size every kNarrowInterval calls, so a load that came while a
//   team held on is found out even when the team's own cost only grew slowly; sooner while
//   the machine shows no idle processor, or fewer free CPUs than the team has members
//   (after kFirstWidenInterval calls, then more rarely after each try that did not pay),
//   and soon after a drop, since a load that drove one
//   size out often drives out the next; when the machine turns crowded, the team steps
//   down a size a call without running the larger sizes again, until sizes measured in
//   the crowd compare.
// A load the kernel counts may include the team's own members, one the process measured
// does not: room and crowding allow for the members of a reading only. Of an unknown load
// nothing is assumed: the team starts from one thread, and the costs alone move it.
// Where the idle time of the process's CPUs is measured (free CPUs: what other processes
// left to this one), it alone says where there is room, being direct where a load figure
// spread over the machine is not: a larger team is tried only while as many CPUs were free,
// never on a machine other processes keep full, where a wrong try costs the most; a new team
// takes a quarter of the free CPUs beside its caller, since other processes that start with
// it see the same ones (a pool of half as many workers as CPUs then starts on teams of two),
// and tries take it further. A try that costs kLossFactor times the current size puts the
// next try off as far as tries go. A span in which the process's CPU quota ran out counts as
// a crowded machine. Processes that start together try at different calls: a seed other
// than 0 spreads each wait before a try by up to half its length.
// Sizes are powers of two up to the bound, and the bound itself.
//
// Thread-safety: none; callers serialise (AdaptiveTeam holds it under a mutex).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kestrova::Util {

// Where a load figure comes from.
enum class LoadSource {
    Unknown,   // nothing is known: the costs alone judge
    Reading,   // the kernel's count of runnable threads, which may include the team's own members
    Measured,  // the process's own wait for processors, in which the team's members are no others
};

// What the machine runs right now, seen from one process.
struct MachineLoad {
    uint32_t usableCpus = 1;     // the CPUs this process may use
    uint32_t otherRunnable = 0;  // runnable threads besides the caller, on those CPUs
    LoadSource source = LoadSource::Reading;
    // CPUs of those that other processes left to this one lately, idle or running its own
    // threads: room measured directly (see spare_cpus.h). Negative where nothing is measured.
    double freeCpus = -1.0;
    // The free CPUs were measured while the process worked; else, after a wait, they are its
    // own use alone: no room for a larger team, and no word on the team it has.
    bool freeWhileWorking = false;
    bool quotaThrottled = false;  // the process's CPU quota ran out lately

    uint32_t idleCpus() const { return usableCpus > otherRunnable ? usableCpus - otherRunnable : 0; }
    bool freeMeasured() const { return freeCpus >= 0.0; }
};

class ThreadTeamPolicy {
public:
    static constexpr double kWidenMargin = 0.05;
    static constexpr double kLossFactor = 2.0;      // one call this much dearer drops the team
    static constexpr double kSmoothing = 0.3;       // weight of a new cost in its size's estimate
    static constexpr unsigned kFirstWidenInterval = 2;
    static constexpr unsigned kLongestWidenInterval = 256;
    // While the machine shows no room, a larger team is tried no sooner than this.
    static constexpr unsigned kWidenIntervalWithoutRoom = 16;
    static constexpr unsigned kNarrowInterval = 32;
    // An estimate older than this many calls is replaced by the next cost, not blended: it
    // was measured under another load.
    static constexpr unsigned kStaleCalls = 64;
    // A new team's share of the free CPUs beside its caller is one in this many.
    static constexpr double kStartShares = 4.0;
    // A CPU that others keep busy a quarter of the time still holds a member: the daemons of a
    // quiet machine take a little of every CPU.
    static constexpr double kFreeTolerance = 0.25;

    // Team sizes from 1 to `upperBound` (at least 1), starting from one thread plus a quarter
    // of the free CPUs beside the caller where they are measured, else from the largest size
    // that the idle CPUs of `load` hold (1 when the load is unknown).
    ThreadTeamPolicy(unsigned upperBound, const MachineLoad& load, uint64_t seed = 0);

    unsigned upperBound() const { return m_sizes.back(); }
    // The size the policy uses now, tries aside.
    unsigned current() const { return m_sizes[m_current]; }

    // The size of the next call's team, given what the machine runs now.
    unsigned choose(const MachineLoad& load);

    // What a call on a team of `team` threads cost, per unit of its work (the same unit for
    // every call: seconds per pixel, or seconds for work of one size).
    void record(unsigned team, double costPerUnit);

    // Where a call on `team` threads stops being worth its team, and what it finishes on:
    // - a try of the next larger size, once it has cost the current size's last estimate
    //   less the margin a larger size must save (it can no longer pay): on the current size;
    // - a call on the current size, larger than one thread, once it has cost kLossFactor
    //   times its size's estimate (the machine turned crowded under it): on the next smaller
    //   size, the step the policy then takes.
    // costPerUnit 0: no cut (a try of a smaller size, one thread, or no estimate yet).
    // Estimates count whether fresh or not: no call may run on unbounded.
    struct Cut {
        double costPerUnit = 0.0;
        unsigned finishOn = 1;
    };
    Cut cutFor(unsigned team) const;

private:
    struct Estimate {
        double cost = 0.0;
        uint64_t lastCall = 0;  // 0: never measured
    };

    bool roomToWiden(const MachineLoad& load) const;
    // Sets the calls to wait before the next try, spread by the seed.
    void setWidenInterval(unsigned calls);
    bool crowded(const MachineLoad& load) const;
    bool fresh(std::size_t size) const;
    void widen();
    void narrow();

    std::vector<unsigned> m_sizes;
    std::vector<Estimate> m_estimates;
    std::size_t m_current = 0;
    uint64_t m_calls = 0;
    unsigned m_sinceWiden = 0;
    unsigned m_widenInterval = kFirstWidenInterval;  // set through setWidenInterval()
    unsigned m_sinceNarrow = 0;
    unsigned m_narrowInterval = kFirstWidenInterval;  // while the machine is crowded
    bool m_triedWithoutRoom = false;
    bool m_crowded = false;  // no idle processor at the last call
    uint64_t m_seed = 0;     // 0: tries at fixed intervals
    unsigned m_jitter = 0;   // calls added to the wait before the next try
};

}  // namespace Kestrova::Util
