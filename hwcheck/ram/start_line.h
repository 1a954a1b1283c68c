// SPDX-License-Identifier: Apache-2.0
// The first line of 'hwcheck ram --json', written before the memory is
// taken, so that a run killed on the way still leaves what it was: the
// version, the start time, the size, the threads and CPUs, the seed, the
// tests and the host's kernel. The summary carries the end time the same
// way (UtcTime).
#ifndef HWCHECK_RAM_START_LINE_H
#define HWCHECK_RAM_START_LINE_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace hwcheck {

struct RamStartFacts {
    std::string version;
    std::chrono::system_clock::time_point start;
    std::uint64_t size = 0;
    std::size_t threads = 0;
    std::string cpus;          // "0-14"
    std::uint64_t seed = 0;
    std::uint32_t tests = 0;   // HWSELFTEST_RAM_TEST bits
    unsigned long passes = 0;  // 0: until the deadline
    std::optional<double> duration;
    std::string kernel;        // HostKernel()
};

// {"start":"ram","version":"1.2.0","startTime":"2026-12-25T17:30:00.123Z",...}
// and a newline. Throws std::bad_alloc when memory runs out (never writes
// through a refused allocation).
std::string RamStartLine(const RamStartFacts& facts);

// "2026-12-25T17:30:00.123Z": UTC, milliseconds.
std::string UtcTime(std::chrono::system_clock::time_point time);

// "Linux 6.1.0-28-amd64 x86_64", "Windows 10.0.19045 x86": the system the
// run is on (posix/host_kernel.cpp, win/host_kernel.cpp).
std::string HostKernel();

}  // namespace hwcheck

#endif  // HWCHECK_RAM_START_LINE_H
