// SPDX-License-Identifier: Apache-2.0
// Faults injected into one running thread of the test process (Linux,
// x86 and x86_64), to show that a check catches what a faulty core does.
//
// A thread cannot trace a thread of its own process, so the injector forks a
// tracer: a child process that seizes the victim thread by its id, does its
// work in ptrace stops of that thread alone (the other threads of the test
// run on) and reports through a shared mapping the parent made before the
// fork. The child is a fork of a threaded process, so it allocates nothing
// and takes no lock: it only makes system calls and writes that mapping.
// Where Yama restricts ptrace to ancestors, the parent names the child as
// its tracer (PR_SET_PTRACER); Yama's admin-only and no-attach settings, a
// seccomp filter, a debugger already tracing the thread or a missing
// capability make the start fail with the reason (PTRACE_SEIZE and errno),
// which a test turns into a skip. Any thread may start and stop an injector.
//
// Two modes:
// - flips: every period the thread is interrupted, one random bit of one of
//   the caller's registers flipped (a transient fault), and the thread
//   resumed; each flip is recorded with its time, register, bit, the CPU and
//   the register's value before. With flipping off, the same stops read and
//   write back the registers unchanged: the control run.
// - breakpoint: a hardware execute breakpoint (debug registers 0 and 7 of
//   the thread) at an instruction address; on every hit one bit of one
//   register is flipped before the instruction there runs. Put the address
//   just after an instruction to make that instruction's result wrong every
//   time it executes. Each hit costs a ptrace stop, tens of microseconds.
//
// Vector registers go through the XSTATE register set (xmm, the upper ymm
// halves, zmm, the opmask registers, as the OS enables them); without XSAVE
// only xmm, through the FXSAVE image. General registers go through the
// general register set. stop() interrupts the thread, clears the debug
// registers it set and detaches, so the thread goes on unharmed.
//
// Limits: Linux only; one injector per victim thread (a thread has one
// tracer); the victim must outlive stop() or the record ends where it exited;
// a tracer killed from outside leaves a breakpoint armed, and the thread's
// next hit ends the process with SIGTRAP; signals that reach the victim while it is traced are passed on, but each
// costs a stop; PR_SET_PTRACER names one tracer per process, so under Yama's
// ancestors-only setting injectors on two threads must start one at a time.
// Not for the sanitizer builds: the leak checker stops every thread through
// ptrace itself, and a thread has one tracer.
#ifndef HWSELFTEST_TESTS_COMMON_FAULT_INJECTOR_FAULT_INJECTOR_H
#define HWSELFTEST_TESTS_COMMON_FAULT_INJECTOR_FAULT_INJECTOR_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hwselftest::test_support {

enum class RegisterFile : std::uint8_t {
    general,  // index in the instruction encoding's order: ax cx dx bx sp bp si di r8..r15
    xmm,      // 128 bits
    ymm,      // 256 bits: the xmm register and its upper half
    zmm,      // 512 bits; zmm16..31 on x86_64 only
    opmask,   // k0..k7, 64 bits
};

struct Register {
    RegisterFile file;
    std::uint8_t index;
    bool operator==(const Register&) const = default;
};

// The register's width in bits (general: the pointer width).
unsigned registerBits(Register reg);
// "xmm3", "ymm12", "k1", "rax" / "eax".
std::string registerName(Register reg);
// Registers first, first + 1, ... first + count - 1 of one file.
std::vector<Register> registerRange(RegisterFile file, unsigned first, unsigned count);

// Whether this processor and OS let the injector reach the file's registers
// (ymm: AVX state in XCR0; zmm and opmask: the three AVX-512 states).
bool registerFileAvailable(RegisterFile file);

// The CPU a thread of this process last ran on (-1 if unknown).
int threadCpu(pid_t tid);
// The calling thread's id, as start() takes it.
pid_t currentThreadId();

struct FlipOptions {
    std::vector<Register> registers;  // each flip picks one, then one of its bits
    unsigned periodMicroseconds = 5000;
    std::uint64_t seed = 1;
    bool flip = true;  // false: stop, read and write back unchanged
    std::size_t recordCapacity = 4096;
};

struct BreakpointOptions {
    std::uintptr_t address = 0;  // the instruction the thread stops before
    Register destination{};      // the register corrupted on every hit
    unsigned bit = 0;            // its bit that is flipped
};

struct FlipRecord {
    std::uint64_t nanoseconds;  // since start()
    Register reg;
    unsigned bit;
    int cpu;  // where the thread last ran, at the stop
    std::uint8_t before[64];  // the register's bytes before the flip, little-endian
};

struct InjectionResult {
    std::vector<FlipRecord> flips;  // in order; at most recordCapacity
    std::uint64_t flipCount = 0;    // flips done, recorded or not
    std::uint64_t stops = 0;        // interruptions (flip mode)
    std::uint64_t hits = 0;         // breakpoint hits, each corrupted
    std::uint64_t signalsPassed = 0;
    bool victimExited = false;
    bool debugRegistersCleared = false;  // read back as 0 before the detach
    std::string error;                   // empty when the tracer ended normally
};

// Live counts, readable while the injector runs.
struct InjectionProgress {
    std::uint64_t stops;
    std::uint64_t flips;
    std::uint64_t hits;
};

class FaultInjector {
public:
    FaultInjector() = default;
    ~FaultInjector();  // stops a running injection
    FaultInjector(const FaultInjector&) = delete;
    FaultInjector& operator=(const FaultInjector&) = delete;

    // Begin on thread tid of this process; true once the tracer holds the
    // thread (and, for a breakpoint, has armed it). False with the reason.
    bool startFlips(pid_t tid, const FlipOptions& options, std::string* error);
    bool startBreakpoint(pid_t tid, const BreakpointOptions& options, std::string* error);

    bool running() const { return child_ > 0; }
    InjectionProgress progress() const;

    // Interrupts the thread, disarms, detaches, ends the tracer and returns
    // what it did. Without a running injection an empty result.
    InjectionResult stop();

private:
    bool map(std::size_t capacity, std::string* error);
    void unmap();
    bool start(pid_t tid, std::string* error);

    void* shared_ = nullptr;
    std::size_t sharedBytes_ = 0;
    pid_t child_ = -1;
};

}  // namespace hwselftest::test_support

#endif  // HWSELFTEST_TESTS_COMMON_FAULT_INJECTOR_FAULT_INJECTOR_H
