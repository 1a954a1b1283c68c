// SPDX-License-Identifier: Apache-2.0
// The tracer process: what the parent hands it in the shared mapping, what
// it writes back there, and its main loop.
#ifndef HWSELFTEST_TESTS_COMMON_FAULT_INJECTOR_TRACER_H
#define HWSELFTEST_TESTS_COMMON_FAULT_INJECTOR_TRACER_H

#include <sys/types.h>

#include <csignal>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/fault_injector/fault_injector.h"
#include "common/fault_injector/register_image.h"

namespace hwselftest::test_support::injector {

enum class Mode : std::uint32_t { flips, breakpoint };

constexpr std::size_t kMaxFlipRegisters = 64;
constexpr std::size_t kErrorBytes = 240;

struct SharedRecord {
    std::uint64_t nanoseconds;
    Register reg;
    std::uint16_t bit;
    std::int32_t cpu;
    std::uint8_t before[64];
};

// The counts are read by the parent while the tracer writes them: atomics
// that work across processes only when they take no lock.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

struct SharedBlock {
    // Written by the parent before the fork.
    Mode mode;
    pid_t process;  // the victim's process (the parent)
    pid_t victim;   // the victim thread
    ImageLayout layout;
    Register registers[kMaxFlipRegisters];
    std::uint32_t registerCount;
    std::uint64_t periodNanoseconds;
    std::uint64_t seed;
    bool flip;
    std::uintptr_t address;
    Register destination;
    std::uint32_t bit;
    std::size_t capacity;

    // Written by the tracer.
    std::atomic<std::uint64_t> stops;
    std::atomic<std::uint64_t> flips;
    std::atomic<std::uint64_t> hits;
    std::uint64_t signalsPassed;
    bool victimExited;
    bool debugRegistersCleared;
    std::uint64_t originNanoseconds;  // start(), on the monotonic clock
    int errorNumber;                  // errno of the failed call, or 0
    char error[kErrorBytes];          // what failed; empty when nothing did

    SharedRecord records[1];  // capacity of them
};

std::size_t sharedBlockBytes(std::size_t capacity);
std::uint64_t monotonicNanoseconds();
// threadCpu for a thread of another process (the tracer's parent).
int threadCpuOf(pid_t process, pid_t tid);

// Runs in the forked child until the parent sends the stop signal; reports
// readiness (one byte) on readyFd once the victim is held. Never returns.
[[noreturn]] void runTracer(SharedBlock* block, int readyFd);

// The signal the parent sends to end the tracer.
constexpr int kStopSignal = SIGUSR1;

}  // namespace hwselftest::test_support::injector

#endif  // HWSELFTEST_TESTS_COMMON_FAULT_INJECTOR_TRACER_H
