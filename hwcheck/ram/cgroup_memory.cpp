// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/cgroup_memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>

namespace hwcheck {
namespace {

// v1 shows "no limit" as the largest page count in bytes (2^63 less a
// page); nothing real comes near 2^62.
constexpr std::uint64_t kNoLimit = 1ull << 62;

enum class Read { kOk, kAbsent, kUnreadable };

// The whole file, or why not: a file that is not there is a level without
// that limit, one that cannot be read (permissions, a directory) is said.
Read ReadWhole(const std::string& path, std::string* text, std::string* why) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        if (errno == ENOENT || errno == ENOTDIR) return Read::kAbsent;
        *why = std::strerror(errno);
        return Read::kUnreadable;
    }
    text->clear();
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, got);
    bool failed = std::ferror(file) != 0;
    int error = errno;
    std::fclose(file);
    if (failed) {
        *why = std::strerror(error);
        return Read::kUnreadable;
    }
    return Read::kOk;
}

std::optional<std::uint64_t> ParseBytes(std::string_view text) {
    std::string value(text.substr(0, text.find_first_of("\n ")));
    if (value.empty() || value[0] < '0' || value[0] > '9') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    unsigned long long number = std::strtoull(value.c_str(), &end, 10);
    if (*end != '\0' || errno != 0) return std::nullopt;
    return number;
}

// "key value" lines of memory.stat.
std::optional<std::uint64_t> StatValue(const std::string& stat, std::string_view key) {
    std::size_t at = 0;
    while (at < stat.size()) {
        std::size_t end = stat.find('\n', at);
        if (end == std::string::npos) end = stat.size();
        std::string_view line(stat.data() + at, end - at);
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == ' ')
            return ParseBytes(line.substr(key.size() + 1));
        at = end + 1;
    }
    return std::nullopt;
}

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string Unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

struct Mount {
    bool v2 = false;
    std::string root;        // the part of the hierarchy mounted
    std::string mountPoint;
};

std::vector<Mount> CgroupMounts(const std::string& mountinfo) {
    std::vector<Mount> mounts;
    std::istringstream lines(mountinfo);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string field; fields >> field;) f.push_back(field);
        std::size_t dash = 0;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (dash < 5 || dash + 3 > f.size()) continue;
        const std::string& type = f[dash + 1];
        bool memoryV1 = false;
        if (type == "cgroup") {
            std::istringstream options(f[dash + 3]);
            for (std::string option; std::getline(options, option, ',');)
                memoryV1 = memoryV1 || option == "memory";
        }
        if (type != "cgroup2" && !memoryV1) continue;
        mounts.push_back({type == "cgroup2", Unescape(f[3]), Unescape(f[4])});
    }
    return mounts;
}

// The process's path in the v2 hierarchy ("0::/a/b") and in v1's memory one.
struct SelfPaths {
    std::optional<std::string> v2;
    std::optional<std::string> v1;
};

SelfPaths ParseSelfCgroup(const std::string& text) {
    SelfPaths paths;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t first = line.find(':');
        std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            paths.v2 = path;
            continue;
        }
        std::istringstream names(controllers);
        for (std::string name; std::getline(names, name, ',');)
            if (name == "memory") paths.v1 = path;
    }
    return paths;
}

class Reader {
public:
    explicit Reader(std::string root) : root_(std::move(root)) {
        while (!root_.empty() && root_.back() == '/') root_.pop_back();
    }

    // Every directory from the process's cgroup up to the mount point.
    void Walk(const Mount& mount, const std::optional<std::string>& self) {
        std::string relative;  // below the mount point
        if (self) {
            const std::string& r = mount.root;
            if (r == "/")
                relative = *self == "/" ? "" : *self;
            else if (*self == r)
                relative = "";
            else if (self->compare(0, r.size(), r) == 0 && (*self)[r.size()] == '/')
                relative = self->substr(r.size());
            // Otherwise the process's cgroup lies outside what is mounted
            // (a namespace's view): the mount point's own limit is the one
            // this process can see.
        }
        std::string point = mount.mountPoint == "/" ? "" : mount.mountPoint;
        for (;;) {
            Level(point + relative, mount.v2);
            if (relative.empty()) break;
            relative.erase(relative.rfind('/'));
        }
    }

    CgroupMemory result;

private:
    // Nothing for a file that is absent or says "max"; a note for one that
    // cannot be read.
    std::optional<std::uint64_t> Value(const std::string& directory, const char* name,
                                       bool limit) {
        std::string text, why;
        std::string path = directory + "/" + name;
        switch (ReadWhole(root_ + path, &text, &why)) {
            case Read::kAbsent:
                return std::nullopt;
            case Read::kUnreadable:
                result.unreadable.push_back(path + ": " + why);
                return std::nullopt;
            case Read::kOk:
                break;
        }
        if (limit && text.compare(0, 3, "max") == 0) return std::nullopt;
        std::optional<std::uint64_t> value = ParseBytes(text);
        if (!value) {
            result.unreadable.push_back(path + ": not a number of bytes");
            return std::nullopt;
        }
        if (limit && *value >= kNoLimit) return std::nullopt;
        return value;
    }

    void Level(const std::string& directory, bool v2) {
        if (!seen_.insert(directory + (v2 ? " v2" : " v1")).second) return;
        CgroupLevel level;
        level.directory = directory.empty() ? "/" : directory;
        std::optional<std::uint64_t> limit, usage;
        if (v2) {
            std::optional<std::uint64_t> max = Value(directory, "memory.max", true);
            std::optional<std::uint64_t> high = Value(directory, "memory.high", true);
            // Above memory.high the kernel throttles and reclaims the
            // cgroup's pages: as much a limit for a test as memory.max.
            if (high && (!max || *high < *max)) {
                limit = high;
                level.limitFile = "memory.high";
            } else if (max) {
                limit = max;
                level.limitFile = "memory.max";
            }
            if (!limit) return;
            usage = Value(directory, "memory.current", false);
        } else {
            limit = Value(directory, "memory.limit_in_bytes", true);
            level.limitFile = "memory.limit_in_bytes";
            if (!limit) return;
            usage = Value(directory, "memory.usage_in_bytes", false);
        }
        level.limit = *limit;
        // A usage that cannot be read counts as the whole limit: nothing is
        // known to be left there.
        level.usage = usage ? *usage : *limit;
        std::string stat, why;
        if (usage && ReadWhole(root_ + directory + "/memory.stat", &stat, &why) == Read::kOk) {
            std::optional<std::uint64_t> inactive =
                StatValue(stat, v2 ? "inactive_file" : "total_inactive_file");
            if (inactive) level.usage -= std::min(level.usage, *inactive);
        }
        result.levels.push_back(level);
    }

    std::string root_;
    std::set<std::string> seen_;
};

}  // namespace

std::optional<std::uint64_t> ParseCgroupLimit(std::string_view text) {
    std::optional<std::uint64_t> value = ParseBytes(text);
    if (!value || *value >= kNoLimit) return std::nullopt;
    return value;
}

const CgroupLevel* CgroupMemory::Tightest() const {
    const CgroupLevel* tightest = nullptr;
    for (const CgroupLevel& level : levels)
        if (!tightest || level.headroom() < tightest->headroom()) tightest = &level;
    return tightest;
}

CgroupMemory ReadCgroupMemory(const std::string& root) {
    Reader reader(root);
    std::string base = root;
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string selfText, mountText, why;
    SelfPaths self;
    if (ReadWhole(base + "/proc/self/cgroup", &selfText, &why) == Read::kOk)
        self = ParseSelfCgroup(selfText);
    std::vector<Mount> mounts;
    if (ReadWhole(base + "/proc/self/mountinfo", &mountText, &why) == Read::kOk)
        mounts = CgroupMounts(mountText);
    if (mounts.empty()) {
        // Where mountinfo cannot say, the places systemd and container
        // runtimes mount the hierarchies.
        mounts.push_back({true, "/", "/sys/fs/cgroup"});
        mounts.push_back({false, "/", "/sys/fs/cgroup/memory"});
    }
    for (const Mount& mount : mounts) reader.Walk(mount, mount.v2 ? self.v2 : self.v1);
    return reader.result;
}

}  // namespace hwcheck
