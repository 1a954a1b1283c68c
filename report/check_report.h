// SPDX-License-Identifier: Apache-2.0
// The check report: the compact JSON text that CPUCheck and MemCheck return.
#ifndef HWSELFTEST_REPORT_CHECK_REPORT_H
#define HWSELFTEST_REPORT_CHECK_REPORT_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace hwselftest {

// What identifies a check in its report. displayName is held as GBK bytes,
// so its length is given in bytes.
struct CheckIdentity {
    const char* name;
    const char* displayName;
    std::size_t displayNameLength;
};

// "CPU检查" and "内存检测" in GBK.
inline constexpr char kCpuDisplayName[] = "\x43\x50\x55\xBC\xEC\xB2\xE9";
inline constexpr char kMemDisplayName[] = "\xC4\xDA\xB4\xE6\xBC\xEC\xB2\xE2";

inline constexpr CheckIdentity kCpuCheckIdentity{"CPUCheck", kCpuDisplayName,
                                                 sizeof kCpuDisplayName - 1};
inline constexpr CheckIdentity kMemCheckIdentity{"MemCheck", kMemDisplayName,
                                                 sizeof kMemDisplayName - 1};

// Runs step index i (0 <= i < count) and returns its result code, or nothing
// when the step is skipped (it then leaves no item in the report).
using CheckStepRunner = std::function<std::optional<unsigned long>(std::size_t index)>;

// The walk both checks share: steps run in order, each that ran adds one
// item true for a zero result, and the first non-zero result ends the walk.
// Returns the serialised report.
std::string RunCheckWalk(const CheckIdentity& identity, const char* const* itemNames,
                         std::size_t count, const CheckStepRunner& runStep);

}  // namespace hwselftest

#endif  // HWSELFTEST_REPORT_CHECK_REPORT_H
