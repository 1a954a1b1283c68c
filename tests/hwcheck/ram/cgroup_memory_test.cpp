// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/cgroup_memory.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "file_tree.h"

namespace hwcheck::cgroup_memory_test {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;

// The mount lines of a system with the unified hierarchy alone, with v1's
// memory controller alone, and with both (systemd's "hybrid").
const std::string kV2Mount =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate,memory_recursiveprot\n";
const std::string kV1Mount =
    "35 29 0:31 / /sys/fs/cgroup/memory rw,nosuid,nodev,noexec,relatime shared:15 - cgroup "
    "cgroup rw,memory\n";
const std::string kHybridMounts =
    "29 23 0:25 / /sys/fs/cgroup ro,nosuid,nodev,noexec shared:9 - tmpfs tmpfs ro,mode=755\n"
    "30 29 0:26 / /sys/fs/cgroup/unified rw,nosuid,nodev,noexec,relatime shared:10 - cgroup2 "
    "cgroup2 rw,nsdelegate\n" +
    kV1Mount;

using Files = std::vector<std::pair<std::string, std::string>>;

struct Case {
    const char* name;
    Files files;
    const char* tightest;        // directory of the level with the least headroom; null: none
    std::uint64_t headroom;
    std::size_t levels;          // levels with a limit
    std::size_t unreadable;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class CgroupMemoryTest : public testing::TestWithParam<Case> {};

TEST_P(CgroupMemoryTest, FindsTheLeastHeadroom) {
    const Case& c = GetParam();
    FileTree tree;
    for (const auto& [path, text] : c.files) {
        if (text == "<unreadable>")
            tree.Unreadable(path);
        else
            tree.Write(path, text);
    }
    CgroupMemory memory = ReadCgroupMemory(tree.root());
    const CgroupLevel* tightest = memory.Tightest();
    if (!c.tightest) {
        EXPECT_EQ(tightest, nullptr) << tightest->directory;
    } else {
        ASSERT_NE(tightest, nullptr);
        EXPECT_EQ(tightest->directory, c.tightest);
        EXPECT_EQ(tightest->headroom(), c.headroom);
    }
    EXPECT_EQ(memory.levels.size(), c.levels);
    EXPECT_EQ(memory.unreadable.size(), c.unreadable);
    for (const std::string& note : memory.unreadable)
        EXPECT_NE(note.find("/sys/fs/cgroup"), std::string::npos) << note;
}

INSTANTIATE_TEST_SUITE_P(
    Hierarchies, CgroupMemoryTest,
    testing::Values(
        Case{"V1Limit1G",
             {{"proc/self/mountinfo", kV1Mount},
              {"proc/self/cgroup", "5:memory:/user.slice/job\n1:name=systemd:/user.slice/job\n"},
              {"sys/fs/cgroup/memory/user.slice/job/memory.limit_in_bytes", "1073741824\n"},
              {"sys/fs/cgroup/memory/user.slice/job/memory.usage_in_bytes", "104857600\n"},
              // v1's "no limit", at the parent and the top.
              {"sys/fs/cgroup/memory/user.slice/memory.limit_in_bytes", "9223372036854771712\n"},
              {"sys/fs/cgroup/memory/user.slice/memory.usage_in_bytes", "5000000000\n"},
              {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
             "/sys/fs/cgroup/memory/user.slice/job", kGiB - 100 * kMiB, 1, 0},
        Case{"V2NestedAncestorWins",
             {{"proc/self/mountinfo", kV2Mount},
              {"proc/self/cgroup", "0::/a/b/c\n"},
              {"sys/fs/cgroup/a/b/c/memory.max", "4294967296\n"},
              {"sys/fs/cgroup/a/b/c/memory.current", "104857600\n"},
              {"sys/fs/cgroup/a/b/memory.max", "max\n"},
              {"sys/fs/cgroup/a/b/memory.current", "1610612736\n"},
              {"sys/fs/cgroup/a/memory.max", "2147483648\n"},
              {"sys/fs/cgroup/a/memory.current", "1610612736\n"}},
             "/sys/fs/cgroup/a", kGiB / 2, 2, 0},
        // A container with its own cgroup namespace: the limit is in the
        // mount point itself.
        Case{"V2AtTheNamespaceRoot",
             {{"proc/self/mountinfo",
               "1203 1201 0:26 / /sys/fs/cgroup ro,nosuid,nodev,noexec,relatime - cgroup2 "
               "cgroup rw,nsdelegate\n"},
              {"proc/self/cgroup", "0::/\n"},
              {"sys/fs/cgroup/memory.max", "536870912\n"},
              {"sys/fs/cgroup/memory.current", "16777216\n"}},
             "/sys/fs/cgroup", 496 * kMiB, 1, 0},
        // A namespace whose mount was made outside it: the path the process
        // sees lies outside the mount's root, and the mount point's limit is
        // the one it has.
        Case{"V2OutsideTheMountedPart",
             {{"proc/self/mountinfo",
               "900 800 0:26 /.. /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
              {"proc/self/cgroup", "0::/\n"},
              {"sys/fs/cgroup/memory.max", "268435456\n"},
              {"sys/fs/cgroup/memory.current", "0\n"}},
             "/sys/fs/cgroup", 256 * kMiB, 1, 0},
        // v1 in a container without a cgroup namespace: the mount shows the
        // container's cgroup at its mount point, the path names it in full.
        Case{"V1MountedCgroupOfAContainer",
             {{"proc/self/mountinfo",
               "700 650 0:31 /docker/4f2a /sys/fs/cgroup/memory ro,nosuid - cgroup cgroup "
               "rw,memory\n"},
              {"proc/self/cgroup", "9:memory:/docker/4f2a\n0::/\n"},
              {"sys/fs/cgroup/memory/memory.limit_in_bytes", "1073741824\n"},
              {"sys/fs/cgroup/memory/memory.usage_in_bytes", "0\n"}},
             "/sys/fs/cgroup/memory", kGiB, 1, 0},
        Case{"UnlimitedEverywhere",
             {{"proc/self/mountinfo", kV2Mount},
              {"proc/self/cgroup", "0::/user.slice/session-1.scope\n"},
              {"sys/fs/cgroup/user.slice/session-1.scope/memory.max", "max\n"},
              {"sys/fs/cgroup/user.slice/session-1.scope/memory.high", "max\n"},
              {"sys/fs/cgroup/user.slice/session-1.scope/memory.current", "7000000\n"},
              {"sys/fs/cgroup/user.slice/memory.max", "max\n"},
              {"sys/fs/cgroup/user.slice/memory.current", "9000000\n"}},
             nullptr, 0, 0, 0},
        // Hybrid: memory is a v1 controller, and a limit in either hierarchy
        // counts.
        Case{"HybridV1AndV2",
             {{"proc/self/mountinfo", kHybridMounts},
              {"proc/self/cgroup", "7:memory:/system.slice/job.service\n0::/system.slice/job.service\n"},
              {"sys/fs/cgroup/memory/system.slice/job.service/memory.limit_in_bytes",
               "1073741824\n"},
              {"sys/fs/cgroup/memory/system.slice/job.service/memory.usage_in_bytes", "0\n"},
              {"sys/fs/cgroup/unified/system.slice/job.service/memory.max", "3221225472\n"},
              {"sys/fs/cgroup/unified/system.slice/job.service/memory.current", "0\n"}},
             "/sys/fs/cgroup/memory/system.slice/job.service", kGiB, 2, 0},
        // A file that cannot be read is said and leaves the other levels.
        Case{"UnreadableLimitIsSaid",
             {{"proc/self/mountinfo", kV2Mount},
              {"proc/self/cgroup", "0::/a/b\n"},
              {"sys/fs/cgroup/a/b/memory.max", "<unreadable>"},
              {"sys/fs/cgroup/a/b/memory.current", "0\n"},
              {"sys/fs/cgroup/a/memory.max", "3221225472\n"},
              {"sys/fs/cgroup/a/memory.current", "1073741824\n"}},
             "/sys/fs/cgroup/a", 2 * kGiB, 1, 1},
        // A limit whose use cannot be read leaves nothing known to be free.
        Case{"UnreadableUsageCountsAsFull",
             {{"proc/self/mountinfo", kV2Mount},
              {"proc/self/cgroup", "0::/a\n"},
              {"sys/fs/cgroup/a/memory.max", "3221225472\n"},
              {"sys/fs/cgroup/a/memory.current", "<unreadable>"}},
             "/sys/fs/cgroup/a", 0, 1, 1},
        Case{"GarbageIsNotANumber",
             {{"proc/self/mountinfo", kV2Mount},
              {"proc/self/cgroup", "0::/a\n"},
              {"sys/fs/cgroup/a/memory.max", "lots\n"},
              {"sys/fs/cgroup/a/memory.current", "0\n"}},
             nullptr, 0, 0, 1},
        // memory.high below memory.max is where the kernel starts to
        // reclaim; the inactive file cache counts as free.
        Case{"HighAndReclaimableCache",
             {{"proc/self/mountinfo", kV2Mount},
              {"proc/self/cgroup", "0::/a\n"},
              {"sys/fs/cgroup/a/memory.max", "4294967296\n"},
              {"sys/fs/cgroup/a/memory.high", "2147483648\n"},
              {"sys/fs/cgroup/a/memory.current", "1610612736\n"},
              {"sys/fs/cgroup/a/memory.stat",
               "anon 536870912\nfile 1073741824\nactive_file 536870912\ninactive_file "
               "536870912\n"}},
             "/sys/fs/cgroup/a", kGiB, 1, 0},
        Case{"V1TotalInactiveFile",
             {{"proc/self/mountinfo", kV1Mount},
              {"proc/self/cgroup", "4:memory:/a\n"},
              {"sys/fs/cgroup/memory/a/memory.limit_in_bytes", "1073741824\n"},
              {"sys/fs/cgroup/memory/a/memory.usage_in_bytes", "1073741824\n"},
              {"sys/fs/cgroup/memory/a/memory.stat",
               "inactive_file 1\ntotal_inactive_file 268435456\n"}},
             "/sys/fs/cgroup/memory/a", 256 * kMiB, 1, 0},
        // Without mountinfo: the usual mount points.
        Case{"NoMountinfo",
             {{"proc/self/cgroup", "0::/a\n"},
              {"sys/fs/cgroup/a/memory.max", "1073741824\n"},
              {"sys/fs/cgroup/a/memory.current", "0\n"}},
             "/sys/fs/cgroup/a", kGiB, 1, 0},
        // A mount point with a space, as mountinfo escapes it.
        Case{"EscapedMountPoint",
             {{"proc/self/mountinfo", "30 23 0:26 / /sys/fs/cgroup\\040v2 rw - cgroup2 cgroup2 rw\n"},
              {"proc/self/cgroup", "0::/\n"},
              {"sys/fs/cgroup v2/memory.max", "1048576\n"},
              {"sys/fs/cgroup v2/memory.current", "0\n"}},
             "/sys/fs/cgroup v2", kMiB, 1, 0}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(CgroupLimit, ReadsBytesMaxAndV1sNoLimit) {
    EXPECT_EQ(ParseCgroupLimit("1073741824\n"), 1073741824u);
    EXPECT_EQ(ParseCgroupLimit("0\n"), 0u);
    EXPECT_EQ(ParseCgroupLimit("max\n"), std::nullopt);
    EXPECT_EQ(ParseCgroupLimit("9223372036854771712\n"), std::nullopt);
    EXPECT_EQ(ParseCgroupLimit("-1\n"), std::nullopt);
    EXPECT_EQ(ParseCgroupLimit("99999999999999999999999\n"), std::nullopt);
}

}  // namespace
}  // namespace hwcheck::cgroup_memory_test
