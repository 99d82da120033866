#include "matching/search_team.h"

#include <algorithm>
#include <chrono>

#include <unistd.h>

#include "util/teams/machine_load.h"

namespace Kestrova {
namespace {

// How long a helper keeps watching for the next search before it sleeps: a few
// microseconds of a waking helper's latency saved on every search that follows closely,
// at the price of a little processor time after the last one.
constexpr std::chrono::microseconds kHotMicroseconds{200};
// How long the caller watches for helpers still working before it sleeps until they are
// done: they finish within microseconds of it unless the scheduler took their processor.
constexpr std::chrono::microseconds kJoinMicroseconds{50};
int64_t nowNanoseconds() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Tells the processor that this thread spins: it saves power and leaves the core to its
// sibling hardware thread. Processors without such a hint just spin.
void spinPause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__ARM_ARCH) && __ARM_ARCH >= 7)
    __asm__ __volatile__("yield");
#endif
}

// Waits, without any lock and without sleeping, while `waiting()` holds, for at most `limit`.
template <typename Condition>
void watchWhile(const Condition& waiting, std::chrono::microseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (waiting() && std::chrono::steady_clock::now() < until) {
        spinPause();
    }
}

}  // namespace

SearchTeam::SearchTeam(unsigned members, std::size_t teamBytes)
    : m_members(std::max(members, 1u)), m_teamBytes(teamBytes), m_shared(std::make_unique<Shared>())
{
}

SearchTeam::~SearchTeam()
{
    if (forkedAway()) {
        // The copied state describes threads of the parent: it is left as it is.
        static_cast<void>(m_shared.release());
        return;
    }
    Shared& shared = *m_shared;
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        shared.stop = true;
    }
    shared.wake.notify_all();
    for (std::thread& helper : shared.helpers) {
        helper.join();
    }
}

bool SearchTeam::forkedAway() const noexcept
{
    const pid_t owner = m_helpersProcess.load(std::memory_order_acquire);
    return owner != 0 && owner != getpid();
}

void SearchTeam::run(unsigned members, std::size_t units, const Body& body)
{
    // A search takes no more members than the idle processors the process last found: none
    // beside the caller while it finds the machine crowded.
    const Util::MachineLoad load = Util::measuredMachineLoad();
    unsigned room = load.source == Util::LoadSource::Measured ? std::max(load.idleCpus(), 1u) : m_members;
    if (load.freeMeasured()) {
        // The team may have the CPUs other processes left free (its helpers ran on some); on
        // a CPU set full of other workers, only the caller's.
        room = std::min(room, std::max(1u, static_cast<unsigned>(load.freeCpus + 0.5)));
    }
    members = std::min({members, m_members, room});
    if (members <= 1 || forkedAway() || nowNanoseconds() < m_aloneUntil.load(std::memory_order_relaxed)) {
        body(0);
        return;
    }
    Shared& shared = *m_shared;
    if (shared.busy.exchange(true, std::memory_order_acquire)) {
        body(0);
        return;
    }
    struct Release {
        std::atomic<bool>& busy;
        ~Release() { busy.store(false, std::memory_order_release); }
    } release{shared.busy};
    if (shared.helpers.empty()) {
        m_helpersProcess.store(getpid(), std::memory_order_release);
    }
    while (shared.helpers.size() + 1 < m_members) {
        const auto member = static_cast<unsigned>(shared.helpers.size() + 1);
        shared.helpers.emplace_back([&shared, member] { helperLoop(shared, member); });
    }
    shared.body.store(&body, std::memory_order_relaxed);
    shared.openMembers.store(members, std::memory_order_relaxed);
    const uint64_t open = shared.state.load(std::memory_order_relaxed) + 1;
    shared.state.store(open);  // publishes the body and the member count
    // Helpers woken from sleep start late: such a search says nothing about the team.
    const bool cold = shared.sleepers.load() != 0;
    if (cold) {
        // Through the mutex: a helper checks the state under it before it sleeps.
        { const std::lock_guard<std::mutex> lock(shared.mutex); }
        shared.wake.notify_all();
    }
    const auto start = std::chrono::steady_clock::now();
    const std::size_t done = body(0);
    shared.state.store(open + 1);  // closed: helpers not yet inside stay out, the work is done
    const auto finished = std::chrono::steady_clock::now();
    waitForHelpers(shared);
    if (!cold) {
        const std::chrono::nanoseconds pause = m_credit.judge(finished - start, std::chrono::steady_clock::now() - finished,
                                                              done, units);
        if (pause.count() > 0) {
            m_aloneUntil.store(nowNanoseconds() + pause.count(), std::memory_order_relaxed);
        }
    }
}

void SearchTeam::waitForHelpers(Shared& shared)
{
    watchWhile([&shared] { return shared.running.load(std::memory_order_acquire) != 0; }, kJoinMicroseconds);
    if (shared.running.load() == 0) {
        return;
    }
    std::unique_lock<std::mutex> lock(shared.mutex);
    shared.callerWaits = true;
    shared.done.wait(lock, [&shared] { return shared.running.load() == 0; });
    shared.callerWaits = false;
}

void SearchTeam::helperLoop(Shared& shared, unsigned member)
{
    uint64_t seen = 0;  // the last open search this helper joined or passed
    for (;;) {
        const uint64_t state = shared.state.load(std::memory_order_acquire);
        if (shared.stop.load(std::memory_order_relaxed)) {
            return;
        }
        if ((state & 1) != 0 && state != seen) {
            seen = state;
            // Counted first, then checked again: either the caller sees this helper running
            // and waits for it, or the helper sees the search closed and stays out.
            ++shared.running;
            if (shared.state.load() == state && member < shared.openMembers.load(std::memory_order_relaxed)) {
                (*shared.body.load(std::memory_order_relaxed))(member);
            }
            if (--shared.running == 0 && shared.callerWaits.load()) {
                { const std::lock_guard<std::mutex> lock(shared.mutex); }
                shared.done.notify_all();
            }
            continue;
        }
        watchWhile(
            [&shared, state] {
                return shared.state.load(std::memory_order_relaxed) == state &&
                       !shared.stop.load(std::memory_order_relaxed);
            },
            kHotMicroseconds);
        if (shared.state.load(std::memory_order_acquire) != state) {
            continue;
        }
        ++shared.sleepers;
        {
            std::unique_lock<std::mutex> lock(shared.mutex);
            shared.wake.wait(lock, [&shared, state] { return shared.stop || shared.state.load() != state; });
        }
        --shared.sleepers;
    }
}

}  // namespace Kestrova
