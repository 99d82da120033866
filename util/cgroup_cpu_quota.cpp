#include "util/cgroup_cpu_quota.h"

#include <algorithm>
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

// The tighter of two quotas, 0 standing for none.
uint32_t tighter(uint32_t a, uint32_t b)
{
    return a == 0 ? b : (b == 0 ? a : std::min(a, b));
}

uint32_t wholeCpus(uint64_t quota, uint64_t period)
{
    const uint64_t cpus = quota / period + (quota % period != 0 ? 1 : 0);
    return static_cast<uint32_t>(std::min<uint64_t>(cpus, std::numeric_limits<uint32_t>::max()));
}

// cgroup v2: cpu.max holds "<quota> <period>", or "max <period>" for no quota.
uint32_t unifiedQuota(const fs::path& group)
{
    const std::optional<std::string> text = readText(group / "cpu.max");
    if (!text) {
        return 0;
    }
    std::istringstream in(*text);
    std::string quota;
    std::string period;
    in >> quota >> period;
    const std::optional<uint64_t> q = positiveNumber(quota);
    const std::optional<uint64_t> p = positiveNumber(period);
    return q && p ? wholeCpus(*q, *p) : 0;
}

// cgroup v1: cpu.cfs_quota_us is -1 for no quota.
uint32_t cpuControllerQuota(const fs::path& group)
{
    const std::optional<std::string> quota = readText(group / "cpu.cfs_quota_us");
    const std::optional<std::string> period = readText(group / "cpu.cfs_period_us");
    if (!quota || !period) {
        return 0;
    }
    const std::optional<uint64_t> q = positiveNumber(*quota);
    const std::optional<uint64_t> p = positiveNumber(*period);
    return q && p ? wholeCpus(*q, *p) : 0;
}

// The smallest quota from the group up to the mount point. A group path the mount does not
// hold (a container whose mount shows its own group as the root, or a path that leads out
// of the process's namespace with "..") ends at the mount point itself.
uint32_t smallestQuotaUpwards(const fs::path& mount, const std::string& groupPath,
                              uint32_t (*quotaOf)(const fs::path&))
{
    const fs::path relative = fs::path(groupPath).relative_path();
    const bool leavesMount = std::any_of(relative.begin(), relative.end(), [](const fs::path& part) {
        return part == "..";
    });
    fs::path group = leavesMount || relative.empty() ? mount : mount / relative;
    uint32_t smallest = 0;
    while (true) {
        smallest = tighter(smallest, quotaOf(group));
        if (group == mount || !group.has_relative_path()) {
            return smallest;
        }
        group = group.parent_path();
    }
}

}  // namespace

uint32_t cgroupCpuQuota(const std::string& root)
{
    const fs::path base(root);
    const GroupPaths paths = readGroupPaths(base / "proc/self/cgroup");
    // In a hybrid layout the cpu controller sits in one of the two hierarchies; the other
    // then has no quota files.
    const uint32_t unified =
        paths.unified ? smallestQuotaUpwards(base / kUnifiedMount, *paths.unified, unifiedQuota) : 0;
    const uint32_t cpuController =
        paths.cpuController
            ? smallestQuotaUpwards(base / kCpuControllerMount, *paths.cpuController, cpuControllerQuota)
            : 0;
    return tighter(unified, cpuController);
}

}  // namespace Kestrova::Util
