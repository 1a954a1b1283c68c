// SPDX-License-Identifier: Apache-2.0
// The affinity mask and thread binding through the Windows process and
// thread affinity calls. A mask is one DWORD_PTR: the processors of one
// processor group, 32 in a 32-bit process, 64 in a 64-bit one. A CPU is
// numbered group * 64 + its index in the group (processor.h), so the
// numbers of a machine of one group are the indexes themselves.
#include <windows.h>

#include <climits>
#include <string>

#include "hwcheck/system/cpus.h"
#include "hwcheck/system/processor.h"

namespace hwcheck {
namespace {

constexpr int kMaskBits = static_cast<int>(sizeof(DWORD_PTR) * CHAR_BIT);

std::string SystemMessage(DWORD code) {
    char* text = nullptr;
    DWORD size = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = size ? std::string(text, size) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message;
}

}  // namespace

std::vector<int> AllowedCpus(std::string* error) {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        *error = "cannot read the CPU affinity of this process: " + SystemMessage(GetLastError());
        return {};
    }
    // The group of the process's mask is the calling thread's: a process
    // has a mask only while all its threads are in one group. A process
    // whose threads span groups has none; the calling thread's group and
    // mask stand in for it.
    GROUP_AFFINITY thread{};
    if (!GetThreadGroupAffinity(GetCurrentThread(), &thread)) {
        *error = "cannot read the processor group of this thread: " + SystemMessage(GetLastError());
        return {};
    }
    std::vector<int> cpus = GroupCpuNumbers(thread.Group, process != 0 ? process : thread.Mask);
    if (cpus.empty()) *error = "this process may use no CPU of its processor group";
    return cpus;
}

std::optional<std::string> BindThisThread(int cpu) {
    GroupCpu place = SplitGroupCpu(cpu);
    if (cpu < 0 || place.index >= kMaskBits || place.group > 0xffff)
        return "a " + std::to_string(kMaskBits) + "-bit process can bind threads to processors 0-" +
               std::to_string(kMaskBits - 1) +
               " of each processor group only (CPU numbers are group * 64 + index)";
    GROUP_AFFINITY current{};
    bool same_group = GetThreadGroupAffinity(GetCurrentThread(), &current) &&
                      current.Group == place.group;
    // Within its group a thread's mask must lie inside the process's, which
    // SetThreadAffinityMask checks; a thread goes to another group with
    // SetThreadGroupAffinity.
    bool bound = false;
    if (same_group) {
        bound = SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << place.index) != 0;
    } else {
        GROUP_AFFINITY affinity{};
        affinity.Group = static_cast<WORD>(place.group);
        affinity.Mask = KAFFINITY{1} << place.index;
        bound = SetThreadGroupAffinity(GetCurrentThread(), &affinity, nullptr) != 0;
    }
    if (!bound) {
        DWORD code = GetLastError();
        return code == ERROR_INVALID_PARAMETER
                   ? std::string(same_group ? "the system does not let a thread run on it (not in "
                                              "this process's affinity mask)"
                                            : "the system does not let a thread run on it (no such "
                                              "processor group or processor)")
                   : "cannot bind a thread to it: " + SystemMessage(code);
    }
    // A thread that changes its own affinity is moved off a processor
    // outside the mask before the call returns; give the scheduler a moment
    // anyway.
    for (int attempt = 0; attempt < 100 && CurrentCpu() != cpu; ++attempt) Sleep(1);
    return std::nullopt;
}

int CurrentCpu() {
    PROCESSOR_NUMBER number{};
    GetCurrentProcessorNumberEx(&number);
    return GroupCpuNumber({number.Group, number.Number});
}

}  // namespace hwcheck
