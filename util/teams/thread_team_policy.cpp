#include "util/teams/thread_team_policy.h"

#include <algorithm>

namespace Kestrova::Util {

ThreadTeamPolicy::ThreadTeamPolicy(unsigned upperBound, const MachineLoad& load, uint64_t seed) : m_seed(seed)
{
    const unsigned bound = std::max(upperBound, 1u);
    for (unsigned size = 1; size < bound; size *= 2) {
        m_sizes.push_back(size);
    }
    m_sizes.push_back(bound);
    m_estimates.resize(m_sizes.size());
    const unsigned room = load.freeMeasured() ? 1u + static_cast<unsigned>(std::max(load.freeCpus - 1.0, 0.0) / kStartShares)
                          : load.source == LoadSource::Unknown ? 1u
                                                               : std::max(load.idleCpus(), 1u);
    setWidenInterval(kFirstWidenInterval);
    while (m_current + 1 < m_sizes.size() && m_sizes[m_current + 1] <= room) {
        ++m_current;
    }
}

unsigned ThreadTeamPolicy::choose(const MachineLoad& load)
{
    ++m_calls;
    ++m_sinceNarrow;
    if (m_current + 1 < m_sizes.size()) {
        ++m_sinceWiden;
        const bool room = roomToWiden(load);
        const unsigned wait = m_widenInterval + m_jitter;
        // After a try the machine showed no room for, a try is made as soon as it shows
        // some: the last one said nothing of a quiet machine. Where free CPUs are measured,
        // no try is made without room.
        if ((room && (m_sinceWiden >= wait || m_triedWithoutRoom)) ||
            (!load.freeMeasured() && m_sinceWiden >= std::max(wait, kWidenIntervalWithoutRoom))) {
            m_triedWithoutRoom = !room;
            m_sinceWiden = 0;
            return m_sizes[m_current + 1];
        }
    }
    const bool crowdedNow = crowded(load);
    if (crowdedNow && !m_crowded) {
        // What the sizes cost on a machine with room says nothing of a crowded one: the team
        // steps down, a call at a time, until sizes measured in the crowd compare.
        for (Estimate& estimate : m_estimates) {
            estimate.lastCall = 0;
        }
    }
    m_crowded = crowdedNow;
    // A team that the free CPUs, measured while the process worked, no longer hold tries the
    // smaller size as soon as a crowded one does: a team grown while the CPUs were free for a
    // moment (a pool's first calls after a wait, before the other workers run) may cost only a
    // little more than the smaller one, never twice, and would keep its CPUs oversubscribed
    // until the next try.
    const bool outgrown = load.freeMeasured() && load.freeWhileWorking &&
                          load.freeCpus + kFreeTolerance < static_cast<double>(current());
    if (m_current > 0 && ((crowdedNow && !fresh(m_current)) ||
                          m_sinceNarrow >= (crowdedNow || outgrown ? m_narrowInterval : kNarrowInterval))) {
        m_sinceNarrow = 0;
        return m_sizes[m_current - 1];
    }
    return m_sizes[m_current];
}

ThreadTeamPolicy::Cut ThreadTeamPolicy::cutFor(unsigned team) const
{
    const double estimate = m_estimates[m_current].cost;
    if (m_current + 1 < m_sizes.size() && team == m_sizes[m_current + 1]) {
        return Cut{estimate * (1.0 - kWidenMargin), m_sizes[m_current]};
    }
    if (m_current > 0 && team == m_sizes[m_current]) {
        return Cut{estimate * kLossFactor, m_sizes[m_current - 1]};
    }
    return Cut{};
}

bool ThreadTeamPolicy::crowded(const MachineLoad& load) const
{
    if (load.quotaThrottled) {
        return true;  // the quota's threads stood still for the rest of a period
    }
    if (load.source == LoadSource::Unknown) {
        return false;
    }
    // The team's own members may be among the runnable threads the kernel shows.
    const unsigned ownMembers = load.source == LoadSource::Reading ? m_sizes[m_current] - 1 : 0;
    return load.otherRunnable >= load.usableCpus + ownMembers;
}

bool ThreadTeamPolicy::roomToWiden(const MachineLoad& load) const
{
    if (load.freeMeasured()) {
        return load.freeCpus + kFreeTolerance >= static_cast<double>(m_sizes[m_current + 1]);
    }
    if (load.source == LoadSource::Unknown) {
        return true;  // only a try tells
    }
    // The current team's own members may be among the runnable threads the kernel shows.
    const unsigned ownMembers = load.source == LoadSource::Reading ? m_sizes[m_current] : 0;
    return load.idleCpus() + ownMembers >= m_sizes[m_current + 1];
}

void ThreadTeamPolicy::setWidenInterval(unsigned calls)
{
    m_widenInterval = calls;
    m_jitter = 0;
    if (m_seed != 0) {
        // A linear congruential step (Knuth's MMIX constants): spread enough, and no state to share.
        m_seed = m_seed * 6364136223846793005ULL + 1442695040888963407ULL;
        m_jitter = static_cast<unsigned>((m_seed >> 33) % (calls / 2 + 1));
    }
}

bool ThreadTeamPolicy::fresh(std::size_t size) const
{
    const Estimate& estimate = m_estimates[size];
    return estimate.lastCall != 0 && m_calls - estimate.lastCall <= kStaleCalls;
}

void ThreadTeamPolicy::widen()
{
    ++m_current;
    setWidenInterval(kFirstWidenInterval);
    m_sinceWiden = 0;
    m_sinceNarrow = 0;
    m_narrowInterval = kFirstWidenInterval;
    m_triedWithoutRoom = false;
}

void ThreadTeamPolicy::narrow()
{
    --m_current;
    // Soon try the size just left again (a load that drove it out may go as quickly), and
    // the next smaller one too.
    setWidenInterval(kFirstWidenInterval);
    m_sinceWiden = 0;
    m_sinceNarrow = kNarrowInterval - kFirstWidenInterval;
    m_narrowInterval = kFirstWidenInterval;
    m_triedWithoutRoom = false;
}

void ThreadTeamPolicy::record(unsigned team, double costPerUnit)
{
    const auto found = std::find(m_sizes.begin(), m_sizes.end(), team);
    if (found == m_sizes.end()) {
        return;
    }
    const auto size = static_cast<std::size_t>(found - m_sizes.begin());
    Estimate& estimate = m_estimates[size];
    // A try is the newest word on its size, whatever was measured before it: it replaces
    // the estimate, as a cost measured long ago does.
    const bool isTry = size != m_current;
    const bool blend = !isTry && fresh(size);
    const double before = estimate.cost;
    estimate.cost = blend ? before + kSmoothing * (costPerUnit - before) : costPerUnit;
    estimate.lastCall = std::max<uint64_t>(m_calls, 1);

    if (size == m_current + 1) {  // a try of the larger size
        const double currentCost = m_estimates[m_current].cost;
        if (estimate.cost < currentCost * (1.0 - kWidenMargin)) {
            widen();
        } else if (estimate.cost > kLossFactor * currentCost) {
            setWidenInterval(kLongestWidenInterval);  // the machine had no room: a try costs most then
        } else {
            setWidenInterval(std::min(2 * m_widenInterval, kLongestWidenInterval));
        }
        return;
    }
    if (size + 1 == m_current) {  // a try of the smaller size
        if (!fresh(m_current) || estimate.cost <= m_estimates[m_current].cost) {
            narrow();
        } else {
            m_narrowInterval = std::min(2 * m_narrowInterval, kNarrowInterval);
        }
        return;
    }
    if (size != m_current || m_current == 0) {
        return;
    }
    const Estimate& smaller = m_estimates[m_current - 1];
    const bool lostToSmaller = fresh(m_current - 1) && estimate.cost > smaller.cost;
    const bool spike = (smaller.lastCall != 0 && costPerUnit > kLossFactor * smaller.cost) ||
                       (blend && costPerUnit > kLossFactor * before);
    if (lostToSmaller || spike) {
        narrow();
    }
}

}  // namespace Kestrova::Util
