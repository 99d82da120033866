#include "util/teams/cgroup_cpu_quota.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

namespace Kestrova::Util {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUnifiedMount = "sys/fs/cgroup";       // cgroup v2
constexpr const char* kCpuControllerMount = "sys/fs/cgroup/cpu";  // cgroup v1, cpu controller
constexpr const char* kCpuAccountingMount = "sys/fs/cgroup/cpuacct";  // cgroup v1, where mounted apart

// The control-group paths of this process: the v2 group (line "0::<path>") and the group
// of v1's cpu controller (a line whose controller list holds "cpu").
struct GroupPaths {
    std::optional<std::string> unified;
    std::optional<std::string> cpuController;
};

GroupPaths readGroupPaths(const fs::path& file)
{
    GroupPaths paths;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string hierarchy = line.substr(0, first);
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        if (hierarchy == "0" && controllers.empty()) {
            paths.unified = std::move(path);
            continue;
        }
        std::istringstream list(controllers);
        std::string controller;
        while (std::getline(list, controller, ',')) {
            if (controller == "cpu") {
                paths.cpuController = path;
            }
        }
    }
    return paths;
}

// A whole positive number written alone (blanks and a line end around it allowed).
std::optional<uint64_t> positiveNumber(const std::string& text)
{
    std::istringstream in(text);
    long long value = 0;
    std::string rest;
    if (!(in >> value) || value <= 0 || (in >> rest)) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(value);
}

std::optional<std::string> readText(const fs::path& file)
{
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

uint32_t wholeCpus(double cpus)
{
    const double rounded = std::ceil(cpus - 1e-9);
    return rounded >= static_cast<double>(std::numeric_limits<uint32_t>::max())
               ? std::numeric_limits<uint32_t>::max()
               : static_cast<uint32_t>(std::max(rounded, 1.0));
}

// CPUs' worth of a quota of `quota` microseconds per `period`; nullopt when either is no
// positive number (v2's "max", v1's -1: no quota).
std::optional<double> quotaCpus(const std::string& quota, const std::string& period)
{
    const std::optional<uint64_t> q = positiveNumber(quota);
    const std::optional<uint64_t> p = positiveNumber(period);
    if (!q || !p) {
        return std::nullopt;
    }
    return static_cast<double>(*q) / static_cast<double>(*p);
}

// cgroup v2: cpu.max holds "<quota> <period>", or "max <period>" for no quota.
std::optional<double> unifiedQuota(const fs::path& group)
{
    const std::optional<std::string> text = readText(group / "cpu.max");
    if (!text) {
        return std::nullopt;
    }
    std::istringstream in(*text);
    std::string quota;
    std::string period;
    in >> quota >> period;
    return quotaCpus(quota, period);
}

// cgroup v1: cpu.cfs_quota_us is -1 for no quota.
std::optional<double> cpuControllerQuota(const fs::path& group)
{
    const std::optional<std::string> quota = readText(group / "cpu.cfs_quota_us");
    const std::optional<std::string> period = readText(group / "cpu.cfs_period_us");
    if (!quota || !period) {
        return std::nullopt;
    }
    return quotaCpus(*quota, *period);
}

// The smallest quota from the group up to the mount point. A group path the mount does not
// hold (a container whose mount shows its own group as the root, or a path that leads out
// of the process's namespace with "..") ends at the mount point itself.
std::optional<CpuQuota> smallestQuotaUpwards(const fs::path& mount, const std::string& groupPath,
                                             std::optional<double> (*quotaOf)(const fs::path&))
{
    const fs::path relative = fs::path(groupPath).relative_path();
    const bool leavesMount = std::any_of(relative.begin(), relative.end(), [](const fs::path& part) {
        return part == "..";
    });
    fs::path group = leavesMount || relative.empty() ? mount : mount / relative;
    std::optional<CpuQuota> smallest;
    while (true) {
        const std::optional<double> quota = quotaOf(group);
        if (quota && (!smallest || *quota < smallest->cpus)) {
            smallest = CpuQuota{*quota, (group / "cpu.stat").string(), {}};
        }
        if (group == mount || !group.has_relative_path()) {
            return smallest;
        }
        group = group.parent_path();
    }
}

}  // namespace

std::optional<CpuQuota> cgroupCpuQuotaGroup(const std::string& root)
{
    const fs::path base(root);
    const GroupPaths paths = readGroupPaths(base / "proc/self/cgroup");
    // In a hybrid layout the cpu controller sits in one of the two hierarchies; the other
    // then has no quota files.
    const std::optional<CpuQuota> unified =
        paths.unified ? smallestQuotaUpwards(base / kUnifiedMount, *paths.unified, unifiedQuota) : std::nullopt;
    std::optional<CpuQuota> cpuController =
        paths.cpuController
            ? smallestQuotaUpwards(base / kCpuControllerMount, *paths.cpuController, cpuControllerQuota)
            : std::nullopt;
    if (cpuController) {
        // v1 counts the group's CPU time in the cpuacct controller: mounted with cpu (the
        // usual container layout) or apart, with the same group path.
        const fs::path group = fs::path(cpuController->statFile).parent_path();
        const fs::path together = group / "cpuacct.usage";
        const fs::path apart =
            base / kCpuAccountingMount / group.lexically_relative(base / kCpuControllerMount) / "cpuacct.usage";
        std::error_code error;
        if (fs::exists(together, error)) {
            cpuController->usageFile = together.string();
        } else if (fs::exists(apart, error)) {
            cpuController->usageFile = apart.string();
        }
    }
    if (unified && cpuController) {
        return unified->cpus <= cpuController->cpus ? unified : cpuController;
    }
    return unified ? unified : cpuController;
}

uint32_t cgroupCpuQuota(const std::string& root)
{
    const std::optional<CpuQuota> quota = cgroupCpuQuotaGroup(root);
    return quota ? wholeCpus(quota->cpus) : 0;
}

}  // namespace Kestrova::Util
