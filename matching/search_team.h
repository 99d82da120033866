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
#include <mutex>
#include <thread>
#include <vector>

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
    void helperLoop(unsigned member);

    const unsigned m_members;
    std::mutex m_busy;  // held by the one search using the helpers
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    // Under m_mutex: the open search (null once its caller is done), its member count, how
    // many helpers run it, and a count of searches opened.
    const std::function<void(unsigned)>* m_body = nullptr;
    unsigned m_openMembers = 0;
    std::atomic<unsigned> m_running{0};  // also read without the mutex by the caller
    std::atomic<uint64_t> m_opened{0};  // also read without the mutex while helpers watch
    bool m_stop = false;
    std::vector<std::thread> m_helpers;  // under m_busy
};

}  // namespace Kestrova
