#pragma once
// Helper threads for searches of large galleries. The calling thread always searches too
// and never waits for a helper that has not started: helpers join a search while the
// caller is still working and take tiles from the same queue, so on a busy machine a
// helper the scheduler keeps waiting simply finds the work done. After a search, helpers
// watch for the next one for a short while (kHotMicroseconds), so back-to-back searches
// find them awake; then they sleep. One search at a time uses the helpers; a search that
// finds them busy runs on its calling thread alone.
//
// A search is opened and closed through one atomic word, and helpers join and leave
// through one atomic count: no lock is taken on the way unless a helper sleeps or the
// caller has waited long for one to finish, which keeps the cost of a team search within
// a few microseconds of a read pass over the gallery.
//
// The caller does wait for a helper that started: on a machine with more runnable threads
// than processors, a helper can lose its processor in the middle of its share and hold
// the search for a whole time slice, and helpers that start late leave the caller most of
// the work. So every team search is judged by the time it saved (SavedTimeCredit), and
// the team follows the process's own finding of how busy the machine is (the networks'
// calls measure it) and the idle time of the CPUs it may use: while they show no idle
// processor, searches run on the caller alone, and a search takes no more helpers than the
// idle processors hold.
//
// Thread-safety: run() may be called from any number of threads at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "util/teams/saved_time_credit.h"

namespace Kestrova {

class SearchTeam {
public:
    // Gallery bytes (times probes) a search must read before waking the team pays: below it
    // the wake-up and the join cost more than the helpers' shares of the read save. Measured
    // per template form on a team of 6 (bench/bench_collections.py, "crossover"): a team is
    // faster than one thread from 256 to 512 KiB of gallery, depending on the form.
    static constexpr std::size_t kTeamBytes = 512 * 1024;

    // A team of at most `members` threads, the caller included; helpers start on first use.
    // Searches of less than `teamBytes` of work run on the calling thread alone.
    explicit SearchTeam(unsigned members, std::size_t teamBytes = kTeamBytes);
    ~SearchTeam();
    SearchTeam(const SearchTeam&) = delete;
    SearchTeam& operator=(const SearchTeam&) = delete;

    unsigned maxMembers() const noexcept { return m_members; }
    std::size_t teamBytes() const noexcept { return m_teamBytes; }
    // Runs body(0) on the calling thread and body(k) on each helper k below `members` that
    // joins before body(0) returns; returns when every one has finished. A helper keeps its
    // number from search to search, so work split by member number tends to stay in the
    // same core's cache. The work comes in `units`; body returns how many its member did.
    // body must not throw.
    using Body = std::function<std::size_t(unsigned member)>;
    void run(unsigned members, std::size_t units, const Body& body);

private:
    // The helpers and everything they wait on.
    struct Shared {
        std::atomic<bool> busy{false};  // taken by the one search using the helpers
        // The search number times two, plus one while it is open; helpers join only an
        // open search they have not joined yet.
        std::atomic<uint64_t> state{0};
        std::atomic<const Body*> body{nullptr};
        std::atomic<unsigned> openMembers{0};
        std::atomic<unsigned> running{0};   // helpers inside the body
        std::atomic<unsigned> sleepers{0};  // helpers asleep, or about to sleep, on wake
        std::atomic<bool> callerWaits{false};
        std::atomic<bool> stop{false};
        std::mutex mutex;  // only for sleeping and waking
        std::condition_variable wake;
        std::condition_variable done;
        std::vector<std::thread> helpers;  // under busy
    };

    static void helperLoop(Shared& shared, unsigned member);
    static void waitForHelpers(Shared& shared);
    // True in a process forked from the one that started the helpers.
    bool forkedAway() const noexcept;

    const unsigned m_members;
    const std::size_t m_teamBytes;
    // Steady-clock nanoseconds until which searches run alone.
    std::atomic<int64_t> m_aloneUntil{0};
    Util::SavedTimeCredit m_credit;  // under the helpers' busy flag
    std::atomic<pid_t> m_helpersProcess{0};  // the process that started the helpers; 0 before
    std::unique_ptr<Shared> m_shared;
};

}  // namespace Kestrova
