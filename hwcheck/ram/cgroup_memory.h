// SPDX-License-Identifier: Apache-2.0
// The memory limits of the cgroups this process is in, and what each has
// left, read from the files the kernel shows: cgroup v2 (memory.max,
// memory.high, memory.current) and v1 (memory.limit_in_bytes,
// memory.usage_in_bytes), at every level from the process's own cgroup up to
// the top of each hierarchy as this process sees it. In a container with a
// cgroup namespace of its own that top is the container's cgroup, whose limit
// sits in the mount point itself (/sys/fs/cgroup/memory.max, with
// /proc/self/cgroup saying "0::/"); without one, the mount's root in
// /proc/self/mountinfo tells which part of the path the mount hides.
//
// Everything is read under a root directory, "/" on a running system, so
// that a test can build the files in a directory of its own.
#ifndef HWCHECK_RAM_CGROUP_MEMORY_H
#define HWCHECK_RAM_CGROUP_MEMORY_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hwcheck {

// One cgroup with a memory limit.
struct CgroupLevel {
    std::string directory;   // as this process sees it, e.g. "/sys/fs/cgroup/user.slice"
    std::string limitFile;   // "memory.max", "memory.high" or "memory.limit_in_bytes"
    std::uint64_t limit = 0;
    // In use: memory.current or memory.usage_in_bytes, less the inactive file
    // cache of memory.stat, which the kernel reclaims before it runs out.
    std::uint64_t usage = 0;
    std::uint64_t headroom() const { return limit > usage ? limit - usage : 0; }
};

struct CgroupMemory {
    std::vector<CgroupLevel> levels;       // the levels that have a limit, innermost first
    // "<file>: <why>", for files that exist but cannot be read.
    std::vector<std::string> unreadable;
    // The level with the least headroom, or null when no level has a limit.
    const CgroupLevel* Tightest() const;
};

// Reads the limits of this process's cgroups under root ("/" for the real
// files; the root's proc/self/cgroup, proc/self/mountinfo and the cgroup
// mounts below it).
CgroupMemory ReadCgroupMemory(const std::string& root = "/");

// A limit file's value: a number of bytes, or nothing for "max" and for
// v1's "no limit" (a figure near 2^63).
std::optional<std::uint64_t> ParseCgroupLimit(std::string_view text);

}  // namespace hwcheck

#endif  // HWCHECK_RAM_CGROUP_MEMORY_H
