#include "platform/linux/threads_quota.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

// The whole processors a quota of quota per period allows, rounded up, or 0
// when it sets no bound.
unsigned QuotaProcessors(double quota, double period)
{
    if (quota <= 0 || period <= 0)
        return 0;
    return static_cast<unsigned>(std::max(1.0, std::ceil(quota / period)));
}

// The files read here are a line or a few long. Each is read with one
// read into a buffer on the stack: a comparison that lasts a few
// milliseconds waits for this before its threads start, and streams cost
// several times as much as the reads (their first use sets up a locale).
constexpr std::size_t LongestFile = 4096;
constexpr std::size_t LongestPath = 4096;

// The start of the file at path, as text; empty where it cannot be read.
std::string_view ReadSmallFile(const char* path, std::array<char, LongestFile>& buffer)
{
    int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return {};
    ssize_t length = read(file, buffer.data(), buffer.size() - 1);
    close(file);
    return length > 0 ? std::string_view(buffer.data(), static_cast<std::size_t>(length)) : std::string_view();
}

// The group path in the hierarchy whose controllers include controller
// (empty: the unified hierarchy, "0::"), from the process's list of groups;
// nullopt where the process is in none.
std::optional<std::string_view> GroupPath(std::string_view groups, std::string_view controller)
{
    while (!groups.empty()) {
        std::size_t lineEnd = std::min(groups.find('\n'), groups.size());
        std::string_view line = groups.substr(0, lineEnd);
        groups.remove_prefix(std::min(lineEnd + 1, groups.size()));
        std::size_t first = line.find(':');
        std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        std::string_view hierarchy = line.substr(0, first);
        std::string_view controllers = line.substr(first + 1, second - first - 1);
        bool matches = false;
        if (controller.empty()) {
            matches = hierarchy == "0" && controllers.empty();
        } else {
            for (std::size_t at = 0; at <= controllers.size() && !matches;) {
                std::size_t comma = std::min(controllers.find(',', at), controllers.size());
                matches = controllers.substr(at, comma - at) == controller;
                at = comma + 1;
            }
        }
        if (matches)
            return line.substr(second + 1);
    }
    return std::nullopt;
}

// Runs take(folder) for the group's own folder under mount and for each
// folder above it up to the hierarchy's root: a parent's quota bounds its
// children too.
template <typename Take>
void ForGroupAndParents(std::string_view mount, std::string_view path, Take take)
{
    while (true) {
        std::array<char, LongestPath> folder{};
        if (mount.size() + path.size() + 1 > folder.size())
            return;
        std::copy(mount.begin(), mount.end(), folder.begin());
        std::copy(path.begin(), path.end(), folder.begin() + static_cast<std::ptrdiff_t>(mount.size()));
        take(std::string_view(folder.data(), mount.size() + path.size()));
        if (path.empty() || path == "/")
            return;
        std::size_t slash = path.rfind('/');
        path = slash == 0 || slash == std::string_view::npos ? std::string_view("/") : path.substr(0, slash);
    }
}

// The number at the start of text, or nullopt where there is none.
std::optional<double> LeadingNumber(std::string_view text)
{
    std::array<char, 64> digits{};
    std::size_t length = std::min(text.size(), digits.size() - 1);
    std::copy_n(text.begin(), length, digits.begin());
    char* end = nullptr;
    double number = std::strtod(digits.data(), &end);
    return end == digits.data() ? std::nullopt : std::optional<double>(number);
}

// The file folder/name, read into buffer.
std::string_view ReadGroupFile(std::string_view folder, const char* name, std::array<char, LongestFile>& buffer)
{
    std::array<char, LongestPath> path{};
    std::size_t nameLength = std::strlen(name);
    if (folder.size() + 1 + nameLength + 1 > path.size())
        return {};
    std::copy(folder.begin(), folder.end(), path.begin());
    path[folder.size()] = '/';
    std::copy_n(name, nameLength, path.begin() + static_cast<std::ptrdiff_t>(folder.size()) + 1);
    return ReadSmallFile(path.data(), buffer);
}

}  // namespace

unsigned QuotaBoundFrom(const char* groupsFile, const char* mountRoot)
{
    unsigned bound = 0;
    auto take = [&bound](unsigned processors) {
        if (processors > 0)
            bound = bound == 0 ? processors : std::min(bound, processors);
    };
    std::array<char, LongestFile> groupsBuffer{};
    std::string_view groups = ReadSmallFile(groupsFile, groupsBuffer);
    std::string_view root = mountRoot;
    std::array<char, LongestFile> buffer{};

    // The unified hierarchy: "max 100000" where no quota is set.
    if (std::optional<std::string_view> unified = GroupPath(groups, "")) {
        ForGroupAndParents(root, *unified, [&](std::string_view folder) {
            std::string_view limit = ReadGroupFile(folder, "cpu.max", buffer);
            std::size_t space = limit.find(' ');
            if (space == std::string_view::npos || limit.substr(0, space) == "max")
                return;
            std::optional<double> quota = LeadingNumber(limit);
            std::optional<double> period = LeadingNumber(limit.substr(space + 1));
            if (quota && period)
                take(QuotaProcessors(*quota, *period));
        });
    }
    // The legacy cpu hierarchy: a quota of -1 where none is set.
    if (std::optional<std::string_view> legacy = GroupPath(groups, "cpu")) {
        for (const char* mount : {"/cpu", "/cpu,cpuacct"}) {
            std::array<char, LongestPath> mountPath{};
            if (root.size() + std::strlen(mount) + 1 > mountPath.size())
                continue;
            std::copy(root.begin(), root.end(), mountPath.begin());
            std::strcpy(mountPath.data() + root.size(), mount);
            ForGroupAndParents(mountPath.data(), *legacy, [&](std::string_view folder) {
                std::optional<double> quota = LeadingNumber(ReadGroupFile(folder, "cpu.cfs_quota_us", buffer));
                std::optional<double> period =
                    quota ? LeadingNumber(ReadGroupFile(folder, "cpu.cfs_period_us", buffer)) : std::nullopt;
                if (quota && period)
                    take(QuotaProcessors(*quota, *period));
            });
        }
    }
    return bound;
}

