#pragma once
// Helper threads for searches of large galleries. The calling thread always searches too
// and never waits for a helper that has not started: helpers join a search while the
// caller is still working and take tiles from the same queue, so on a busy machine a
// helper the scheduler keeps waiting simply finds the work done. After a search, helpers
// watch for the next one for a short while (kHotMicroseconds), so back-to-back searches
// find them awake; then they sleep. One search at a time uses the helpers; a search that
// finds them busy runs on its calling thread alone.
//
// Thread-safety: run() may be called from any number of threads at once.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace Kestrova {

class SearchTeam {
public:
    // A team of at most `members` threads, the caller included; helpers start on first use.
    explicit SearchTeam(unsigned members);
    ~SearchTeam();
    SearchTeam(const SearchTeam&) = delete;
    SearchTeam& operator=(const SearchTeam&) = delete;

    unsigned maxMembers() const noexcept { return m_members; }
    // Runs body(0) on the calling thread and body(k) on each helper k below `members` that
    // joins before body(0) returns; returns when every one has finished. A helper keeps its
    // number from search to search, so work split by member number tends to stay in the
    // same core's cache. body must not throw.
    void run(unsigned members, const std::function<void(unsigned member)>& body);

private:
    // The helpers and everything they wait on.
    struct Shared {
        std::mutex busy;  // held by the one search using the helpers
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable done;
        // Under mutex: the open search (null once its caller is done), its member count, how
        // many helpers run it, and a count of searches opened.
        const std::function<void(unsigned)>* body = nullptr;
        unsigned openMembers = 0;
        std::atomic<unsigned> running{0};  // also read without the mutex by the caller
        std::atomic<uint64_t> opened{0};   // also read without the mutex while helpers watch
        bool stop = false;
        std::vector<std::thread> helpers;  // under busy
    };

    static void helperLoop(Shared& shared, unsigned member);
    // True in a process forked from the one that started the helpers.
    bool forkedAway() const noexcept;

    const unsigned m_members;
    std::atomic<pid_t> m_helpersProcess{0};  // the process that started the helpers; 0 before
    std::unique_ptr<Shared> m_shared;
};

}  // namespace Kestrova
