// SPDX-License-Identifier: Apache-2.0
// Transient faults as a core shows them, made with ptrace: a child process
// runs the SSE2 binary64 kernel (or the kernel its argument names) on two
// CPUs, one thread each; this process stops the first thread every few
// milliseconds and flips one random bit of one random XMM register (of the
// 16, or the 8 of 32-bit code), then lets it go on. At least half of the
// flips must come back as failing repetitions on that thread, and none on
// the other; the same stops without flips must leave both clean. Prints the
// figures. Exit 77 (skipped) where ptrace is not allowed or the machine has
// a single CPU.
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "hwselftest_stress.h"

namespace {

struct Shared {
    volatile int run;
    std::atomic<int> ready;
    std::atomic<int> target_tid;
    std::atomic<std::uint64_t> failing[2];
    std::atomic<std::uint64_t> repetitions[2];
    std::atomic<std::uint64_t> flips;  // made so far in the first thread
};

int Cpus(int* first, int* second) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    int n = 0;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &set)) continue;
        if (n == 0) *first = c;
        if (n == 1) *second = c;
        ++n;
    }
    return n;
}

void Worker(Shared* shared, int index, int cpu, int kernel) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
    if (index == 0) shared->target_tid = static_cast<int>(syscall(SYS_gettid));
    shared->ready++;
    for (std::uint64_t batch = 0; shared->run; ++batch) {
        hwselftest_stress_options options{};
        options.seed = hwselftest_stress_batch_seed(11, batch);
        options.batch = 512;
        options.run_flag = &shared->run;
        hwselftest_stress_result result;
        hwselftest_stress_result_init(&result, nullptr, 0);
        const std::uint64_t flips_before = shared->flips;
        hwselftest_stress_run(kernel, &options, &result);
        // A flip in the engine's copy of the reference's results fails
        // every later repetition of the call: the flipped thread's call
        // counts no more failing repetitions than the flips it saw (the
        // other thread sees none, and counts all).
        std::uint64_t failing = result.failing_repetitions;
        const std::uint64_t flips = shared->flips - flips_before;
        if (index == 0 && failing > flips) failing = flips;
        shared->failing[index] += failing;
        shared->repetitions[index] += result.repetitions;
    }
}

// Flips bit `bit` of XMM register `reg` of the stopped thread.
bool Flip(pid_t tid, unsigned reg, unsigned bit) {
#if defined(__x86_64__)
    user_fpregs_struct fp;
    if (ptrace(PTRACE_GETFPREGS, tid, nullptr, &fp) != 0) return false;
    fp.xmm_space[reg * 4 + bit / 32] ^= 1u << (bit % 32);
    return ptrace(PTRACE_SETFPREGS, tid, nullptr, &fp) == 0;
#else
    user_fpxregs_struct fp;
    if (ptrace(PTRACE_GETFPXREGS, tid, nullptr, &fp) != 0) return false;
    fp.xmm_space[reg * 4 + bit / 32] ^= 1u << (bit % 32);
    return ptrace(PTRACE_SETFPXREGS, tid, nullptr, &fp) == 0;
#endif
}

struct Outcome {
    int status;  // 0 ran, 77 ptrace refused, 1 broken
    unsigned stops = 0, flips = 0;
    std::uint64_t failing[2] = {}, repetitions[2] = {};
};

// Stops the first thread every 5 ms for at least `seconds`, and on until it
// has been stopped `stops` times (at most 10 s: a loaded machine stretches
// the sleeps between stops).
Outcome Run(bool flip, int kernel, int cpu0, int cpu1, double seconds, unsigned stops) {
    Outcome out{1};
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return out;
    Shared* shared = new (memory) Shared{};
    shared->run = 1;
    const pid_t child = fork();
    if (child == 0) {
        std::thread a(Worker, shared, 0, cpu0, kernel), b(Worker, shared, 1, cpu1, kernel);
        a.join();
        b.join();
        _exit(0);
    }
    while (shared->ready < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const pid_t tid = shared->target_tid;
    if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
        out.status = (errno == EPERM || errno == EACCES) ? 77 : 1;
        shared->run = 0;
        waitpid(child, nullptr, 0);
        return out;
    }
    std::mt19937 rng(flip ? 1 : 2);
    const unsigned registers = sizeof(void*) == 8 ? 16 : 8;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    const auto limit = start + std::chrono::seconds(10);
    bool ok = true;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (!ok || now >= limit || (now >= end && out.stops >= stops)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) break;
        int status = 0;
        if (waitpid(tid, &status, __WALL) != tid || !WIFSTOPPED(status)) break;
        ++out.stops;
        if (flip) {
            ok = Flip(tid, rng() % registers, rng() % 128);
            out.flips += ok ? 1 : 0;
            shared->flips += ok ? 1 : 0;
        }
        ok = ok && ptrace(PTRACE_CONT, tid, nullptr, nullptr) == 0;
    }
    // Stopped once more to detach.
    if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0) {
        int status = 0;
        waitpid(tid, &status, __WALL);
        ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    }
    shared->run = 0;
    int child_status = 0;
    waitpid(child, &child_status, 0);
    for (int i = 0; i < 2; ++i) {
        out.failing[i] = shared->failing[i];
        out.repetitions[i] = shared->repetitions[i];
    }
    out.status = ok && WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0 ? 0 : 1;
    munmap(memory, sizeof(Shared));
    return out;
}

}  // namespace

// The kernel is the argument, sse2-pd by default.
int main(int argc, char** argv) {
    int cpu0 = 0, cpu1 = 0;
    if (Cpus(&cpu0, &cpu1) < 2) {
        std::printf("a single CPU: skipped\n");
        return 77;
    }
    const char* name = argc > 1 ? argv[1] : "sse2-pd";
    const int kernel = hwselftest_stress_find(name);
    if (kernel < 0) {
        std::printf("no kernel %s\n", name);
        return 1;
    }
    if (!hwselftest_stress_supported(kernel)) {
        std::printf("no %s on this processor: skipped\n", name);
        return 77;
    }
    // 200 flips: at the lowest share these kernels catch (about 65 %, AVX2's
    // low halves), half of them is 4 standard deviations away.
    const Outcome control = Run(false, kernel, cpu0, cpu1, 0.25, 40);
    if (control.status != 0) {
        std::printf(control.status == 77 ? "ptrace refused: skipped\n" : "the control run broke\n");
        return control.status;
    }
    const Outcome flipped = Run(true, kernel, cpu0, cpu1, 0, 200);
    if (flipped.status != 0) {
        std::printf("the injection run broke\n");
        return 1;
    }
    std::printf("control: %u stops, failing repetitions %llu on CPU %d and %llu on CPU %d\n", control.stops,
                static_cast<unsigned long long>(control.failing[0]), cpu0,
                static_cast<unsigned long long>(control.failing[1]), cpu1);
    std::printf("injection: %u flips in XMM registers of the thread on CPU %d; failing repetitions "
                "%llu there (of %llu), %llu on CPU %d (of %llu)\n",
                flipped.flips, cpu0, static_cast<unsigned long long>(flipped.failing[0]),
                static_cast<unsigned long long>(flipped.repetitions[0]),
                static_cast<unsigned long long>(flipped.failing[1]), cpu1,
                static_cast<unsigned long long>(flipped.repetitions[1]));
    bool pass = control.stops > 0 && control.failing[0] == 0 && control.failing[1] == 0;
    pass = pass && flipped.flips > 20 && flipped.failing[1] == 0;
    pass = pass && flipped.failing[0] * 2 >= flipped.flips && flipped.failing[0] <= flipped.flips;
    std::printf(pass ? "pass\n" : "FAIL\n");
    return pass ? 0 : 1;
}
