/*
 * Measures how many CPUs of the process's affinity mask sit idle and how many the process itself
 * keeps busy, from the per-CPU ticks of /proc/stat, capped by the room left in the control group's
 * CPU quota. One process-wide SpareCpuMeter keeps its last reading. Each spareCpus call that finds
 * the asked span gone by reads again, turns the two readings into a SpareSpan through between, and
 * keeps the spans of the last kSustainSeconds. sustainedSpare reduces those spans to the least
 * free CPUs seen while the process worked.
 */
#include "util/teams/spare_cpus.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <time.h>
#include <sched.h>
#include <unistd.h>

#include "util/teams/cgroup_cpu_quota.h"
#include "util/teams/contention_meter.h"

namespace Kestrova::Util {
namespace {

// The lines of a text, without their line ends.
std::vector<std::string_view> linesOf(std::string_view text)
{
    // Empty text gives no lines, a final line end gives no empty last line, and empty lines inside
    // are kept as empty views.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Whole unsigned numbers of a line, in order.
std::vector<uint64_t> numbersOf(std::string_view line)
{
    std::vector<uint64_t> numbers;
    const char* at = line.data();
    const char* const end = line.data() + line.size();
    while (at < end) {
        while (at < end && *at == ' ') {
            ++at;
        }
        uint64_t value = 0;
        const std::from_chars_result read = std::from_chars(at, end, value);
        // Only blanks separate numbers: a tab, letter or minus sign stops the parse, and the
        // numbers before it are returned.
        if (read.ec != std::errc()) {
            break;
        }
        numbers.push_back(value);
        at = read.ptr;
    }
    return numbers;
}

// The whole of a kernel file. /proc and cgroup files report a size of 0, so they are read in
// chunks until the end (RegularFile::readAll sizes its buffer from that size, and would grow it
// by a megabyte at every reading).
std::optional<std::string> readWhole(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char chunk[16384];
    ssize_t size = 0;
    while ((size = read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<std::size_t>(size));
    }
    close(fd);
    // A read that fails part way discards the text read before it instead of returning a part.
    return size < 0 ? std::nullopt : std::optional<std::string>(std::move(text));
}

std::vector<bool> usableCpuMask()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<bool> usable;
    // On failure the mask is empty, so parseCpuTicks finds no usable CPU and the meter never gets
    // a reading.
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return usable;
    }
    usable.resize(CPU_SETSIZE);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        usable[static_cast<std::size_t>(cpu)] = CPU_ISSET(cpu, &set) != 0;
    }
    return usable;
}

// One reading of the counters.
struct Reading {
    double at = 0.0;
    double processSeconds = 0.0;  // CPU time of the whole process
    CpuTicks ticks;
    QuotaUse quota;
};

double processCpuSeconds()
{
    timespec time{};
    return clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time) == 0
               ? static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9
               : 0.0;
}

class SpareCpuMeter {
public:
    // The mask and quota group are fixed at construction. If this first reading fails, m_last
    // stays empty for good, since later reads only happen once it is set.
    SpareCpuMeter() : m_usable(usableCpuMask()), m_quota(cgroupCpuQuotaGroup()) { m_last = read(); }

    std::optional<SpareCpus> spare(double shortestSpan, bool waitForSpan)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_last) {
            return std::nullopt;  // no counters here: nothing will be known
        }
        double now = steadySeconds();
        // Only the first span is waited for, and the sleep holds the mutex, so other callers block
        // until it ends.
        if (waitForSpan && m_recent.empty() && now - m_last->at < shortestSpan) {
            std::this_thread::sleep_for(std::chrono::duration<double>(shortestSpan - (now - m_last->at)));
            now = steadySeconds();
        }
        if (now - m_last->at >= shortestSpan) {
            if (std::optional<Reading> next = read()) {
                if (const std::optional<SpareSpan> span = between(*m_last, *next)) {
                    m_recent.push_back(*span);
                    const auto kept = std::find_if(m_recent.begin(), m_recent.end(), [&](const SpareSpan& recent) {
                        return recent.end >= next->at - kSustainSeconds;
                    });
                    // Spans are appended in time order, so those ending before the window form a
                    // prefix and are erased together.
                    m_recent.erase(m_recent.begin(), kept);
                }
                // m_last moves on even when between gives no span, so the next span starts from
                // this reading.
                m_last = std::move(next);
            }
        }
        // No span, or a latest span older than kSpareFreshSeconds, says nothing of the machine
        // now.
        if (m_recent.empty() || now - m_recent.back().end > kSpareFreshSeconds) {
            return std::nullopt;
        }
        return sustainedSpare(m_recent);
    }

private:
    std::optional<Reading> read() const
    {
        const std::optional<std::string> stat = readWhole("/proc/stat");
        const std::optional<CpuTicks> ticks = stat ? parseCpuTicks(*stat, m_usable) : std::nullopt;
        if (!ticks) {
            return std::nullopt;
        }
        Reading reading{steadySeconds(), processCpuSeconds(), *ticks, {}};
        if (m_quota) {
            if (const std::optional<std::string> use = readWhole(m_quota->statFile.c_str())) {
                reading.quota = parseQuotaUse(*use);
            }
            if (!m_quota->usageFile.empty()) {
                const std::optional<std::string> usage = readWhole(m_quota->usageFile.c_str());
                uint64_t nanoseconds = 0;
                // cgroup v1 gives the usage in nanoseconds; it is stored in microseconds so
                // quotaRoomBetween treats both versions alike.
                if (usage && std::from_chars(usage->data(), usage->data() + usage->size(), nanoseconds).ec == std::errc()) {
                    reading.quota.usageMicroseconds = nanoseconds / 1000;
                }
            }
        }
        return reading;
    }

    std::optional<SpareSpan> between(const Reading& before, const Reading& after) const
    {
        std::optional<double> idle = idleCpusBetween(before.ticks, after.ticks);
        if (!idle) {
            return std::nullopt;
        }
        if (m_quota) {
            if (const std::optional<double> room =
                    quotaRoomBetween(m_quota->cpus, before.quota, after.quota, after.at - before.at)) {
                // Idle CPUs beyond what the quota still allows cannot be used. With 3 idle CPUs
                // and 0.5 CPU of quota left, 0.5 counts.
                idle = std::min(*idle, *room);
            }
        }
        // The process's CPU seconds per wall second, in CPUs. It is clamped at 0 because a failed
        // clock read counts as 0 seconds.
        const double own = (after.processSeconds - before.processSeconds) / (after.at - before.at);
        return SpareSpan{*idle, std::max(own, 0.0), after.quota.throttledPeriods > before.quota.throttledPeriods, after.at};
    }

    const std::vector<bool> m_usable;
    const std::optional<CpuQuota> m_quota;
    std::mutex m_mutex;  // guards the members below
    std::optional<Reading> m_last;
    std::vector<SpareSpan> m_recent;  // the spans of the last kSustainSeconds, oldest first
};

SpareCpuMeter& processMeter()
{
    static SpareCpuMeter meter;
    return meter;
}

// The first span starts when the module loads, so the first network of a process already
// knows what the CPUs did during its start.
const bool kReadAtLoad = (processMeter(), true);

}  // namespace

std::optional<CpuTicks> parseCpuTicks(std::string_view procStat, const std::vector<bool>& usable)
{
    constexpr std::size_t kIdleField = 3;    // user nice system idle
    constexpr std::size_t kIowaitField = 4;  // a CPU waiting for a disk is free to run threads
    CpuTicks sum;
    for (const std::string_view line : linesOf(procStat)) {
        // Only per-CPU lines "cpuN" pass; the aggregate "cpu" line has a blank at index 3.
        if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9') {
            continue;
        }
        unsigned cpu = 0;
        const std::from_chars_result number = std::from_chars(line.data() + 3, line.data() + line.size(), cpu);
        if (number.ec != std::errc() || cpu >= usable.size() || !usable[cpu]) {
            continue;
        }
        const std::vector<uint64_t> fields =
            numbersOf(line.substr(static_cast<std::size_t>(number.ptr - line.data())));
        if (fields.size() <= kIowaitField) {
            continue;
        }
        // Steal is time another guest of the host took: busy, as far as this process goes.
        constexpr std::size_t kCountedFields = 8;  // user .. steal; guest time is inside user
        // For "cpu2 100 0 50 800 50 0 0 0 10 0", total is 1000 from the first eight fields and
        // idle is 850 from idle plus iowait. The guest fields after steal are left out.
        for (std::size_t field = 0; field < std::min(fields.size(), kCountedFields); ++field) {
            sum.total += fields[field];
        }
        sum.idle += fields[kIdleField] + fields[kIowaitField];
        ++sum.cpus;
    }
    return sum.cpus != 0 ? std::optional<CpuTicks>(sum) : std::nullopt;
}

std::optional<double> idleCpusBetween(const CpuTicks& before, const CpuTicks& after)
{
    // No ticks gone by, a changed count of CPUs, or idle going backwards give no answer.
    if (after.total <= before.total || after.cpus != before.cpus || after.idle < before.idle) {
        return std::nullopt;
    }
    // For 4 CPUs with 400 ticks gone by, 100 of them idle, the result is 0.25 * 4 = 1 idle CPU.
    // The share is capped at 1.
    const double share = static_cast<double>(after.idle - before.idle) / static_cast<double>(after.total - before.total);
    return std::min(share, 1.0) * after.cpus;
}

QuotaUse parseQuotaUse(std::string_view cpuStat)
{
    QuotaUse use;
    for (const std::string_view line : linesOf(cpuStat)) {
        // Each line is "key value". Lines without a blank or a numeric value are skipped, so an
        // absent key keeps its default.
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos) {
            continue;
        }
        const std::string_view key = line.substr(0, blank);
        uint64_t value = 0;
        if (std::from_chars(line.data() + blank + 1, line.data() + line.size(), value).ec != std::errc()) {
            continue;
        }
        if (key == "nr_throttled") {
            use.throttledPeriods = value;
        } else if (key == "usage_usec") {
            use.usageMicroseconds = value;
        }
    }
    return use;
}

std::optional<double> quotaRoomBetween(double quotaCpus, const QuotaUse& before, const QuotaUse& after,
                                       double wallSeconds)
{
    // Any throttled period in the span means the quota ran out, so there is no room, whatever the
    // usage says.
    if (after.throttledPeriods > before.throttledPeriods) {
        return 0.0;
    }
    if (!before.usageMicroseconds || !after.usageMicroseconds || !(wallSeconds > 0.0) ||
        *after.usageMicroseconds < *before.usageMicroseconds) {
        return std::nullopt;
    }
    // With a quota of 2 CPUs and usage up 1,500,000 µs over 1 s, 1.5 CPUs were used, leaving 0.5.
    // Using more than the quota gives 0.
    const double used = static_cast<double>(*after.usageMicroseconds - *before.usageMicroseconds) * 1e-6 / wallSeconds;
    return std::max(quotaCpus - used, 0.0);
}

SpareCpus sustainedSpare(const std::vector<SpareSpan>& spans)
{
    // `spans` must not be empty. freeCpus starts at the last span's own CPUs, which stands when no
    // span of the window had the process working.
    SpareCpus sustained{spans.back().ownCpus, false, false};
    for (const SpareSpan& span : spans) {
        if (span.end < spans.back().end - kSustainSeconds) {
            continue;
        }
        sustained.throttled = sustained.throttled || span.throttled;
        // Only spans where the process kept at least kActiveCpus busy count, each giving idle plus
        // own, and the least is kept. For example, own 3 with idle 1 and own 2.5 with idle 0.5
        // give 3.
        if (span.ownCpus >= kActiveCpus) {
            const double free = span.idleCpus + span.ownCpus;
            sustained.freeCpus = sustained.working ? std::min(sustained.freeCpus, free) : free;
            sustained.working = true;
        }
    }
    return sustained;
}

std::optional<SpareCpus> spareCpus(double shortestSpan, bool waitForSpan)
{
    return processMeter().spare(shortestSpan, waitForSpan);
}

}  // namespace Kestrova::Util
