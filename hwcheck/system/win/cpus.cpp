// SPDX-License-Identifier: Apache-2.0
// The affinity mask and thread binding through the Windows process and
// thread affinity calls. A mask is one DWORD_PTR: the processors of the
// process's processor group, numbered within it: 32 in a 32-bit process, 64
// in a 64-bit one.
#include <windows.h>

#include <climits>
#include <string>

#include "hwcheck/system/cpus.h"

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
    std::vector<int> cpus;
    for (int cpu = 0; cpu < kMaskBits; ++cpu)
        if (process & (DWORD_PTR{1} << cpu)) cpus.push_back(cpu);
    if (cpus.empty())
        *error = "this process may use CPUs of another processor group only, which hwcheck "
                 "cannot bind to";
    return cpus;
}

std::optional<std::string> BindThisThread(int cpu) {
    if (cpu < 0 || cpu >= kMaskBits)
        return "a " + std::to_string(kMaskBits) + "-bit process can bind threads to CPUs 0-" +
               std::to_string(kMaskBits - 1) + " of its processor group only";
    if (SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << cpu) == 0) {
        DWORD code = GetLastError();
        return code == ERROR_INVALID_PARAMETER
                   ? std::string("the system does not let a thread run on it (not in "
                                 "this process's affinity mask)")
                   : "cannot bind a thread to it: " + SystemMessage(code);
    }
    // A thread that changes its own affinity is moved off a processor
    // outside the mask before the call returns; give the scheduler a moment
    // anyway.
    for (int attempt = 0; attempt < 100 && CurrentCpu() != cpu; ++attempt) Sleep(1);
    return std::nullopt;
}

int CurrentCpu() { return static_cast<int>(GetCurrentProcessorNumber()); }

}  // namespace hwcheck
