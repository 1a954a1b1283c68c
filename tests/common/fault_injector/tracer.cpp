// SPDX-License-Identifier: Apache-2.0
// The tracer child. It is a fork of a threaded process, so everything here is
// system calls and plain memory: no allocation, no stdio, no locks.
#include "common/fault_injector/tracer.h"

#include <elf.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace hwselftest::test_support::injector {
namespace {

// Attaches to one thread with ptrace and flips bits in its registers, either periodically or
// whenever it reaches a breakpoint address. runTracer builds a Tracer, whose run seizes and stops
// the victim, arms the breakpoint if asked, reports readiness through a pipe and then loops over
// stops. waitForStop classifies each stop, and flipOnce or corrupt edits the registers while the
// victim is held. Settings, counters, records and the first error pass through the SharedBlock.
// Registers can be touched only while the victim is stopped, and finish has to disarm the
// breakpoint before it detaches.
constexpr std::uint64_t kBillion = 1000000000;
// How long a wait lasts at most before the tracer looks whether its parent
// is still there.
constexpr std::uint64_t kParentCheckNanoseconds = 100000000;
constexpr unsigned kDr7EnableLocal0 = 1;

// Static, so no allocation is needed. It holds one image at a time: readVector overwrites it,
// flipImageBit edits it in place, and PTRACE_SETREGSET writes it back.
alignas(64) std::uint8_t gImage[32768];

// ptrace's address and data arguments.
void* word(std::uintptr_t value) { return reinterpret_cast<void*>(value); }

// PEEKUSER and POKEUSER address struct user by byte offset: with 8-byte registers, DR7 lies 56
// bytes past u_debugreg. The sizeof operand is not evaluated, so the null pointer is never read.
void* debugRegister(unsigned index) {
    constexpr std::size_t size = sizeof(static_cast<struct user*>(nullptr)->u_debugreg[0]);
    return word(offsetof(struct user, u_debugreg) + index * size);
}

// The choice has to follow layout.xsave, because registerByte computes its offsets for that same
// form. In 32-bit builds NT_PRXFPREG is the set in FXSAVE format.
unsigned vectorRegset(const ImageLayout& layout) {
    if (layout.xsave) {
        return NT_X86_XSTATE;
    }
#if defined(__x86_64__)
    return NT_PRFPREG;
#else
    return NT_PRXFPREG;
#endif
}

// Cuts text that does not fit: with size 4, "abcdef" becomes "abc" and the terminator. The size
// must be at least 1.
void copyText(char* target, std::size_t size, const char* text) {
    std::size_t length = std::strlen(text);
    if (length >= size) {
        length = size - 1;
    }
    std::memcpy(target, text, length);
    target[length] = '\0';
}

// Advances the state on each call, so the same seed gives the same sequence of registers and bits.
std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

enum class Stop {
    none,       // no ptrace stop: the victim exited, or waiting was cut short
    interrupt,  // PTRACE_INTERRUPT took effect
    hit,        // our breakpoint
    signal,     // a signal on its way to the victim
    other,      // a group stop or another event
};

class Tracer {
public:
    // sigtimedwait collects signals that are pending, so SIGCHLD and kStopSignal must be blocked
    // in this process before waitForStop relies on them.
    explicit Tracer(SharedBlock* block) : block_(block), tid_(block->victim), random_(block->seed) {
        sigemptyset(&waitSet_);
        sigaddset(&waitSet_, SIGCHLD);
        sigaddset(&waitSet_, kStopSignal);
    }

    [[noreturn]] void run(int readyFd);

private:
    // Keeps only the first error, since later ones are often its consequences. It returns false so
    // that callers can report and fail in one expression.
    bool fail(const char* what) {
        if (block_->error[0] == '\0') {
            block_->errorNumber = errno;
            copyText(block_->error, sizeof block_->error, what);
        }
        return false;
    }

    // Waits for the victim's next stop, for a stop request (when
    // stoppable), or until the deadline (0: none). Notes a request in
    // stopRequested_ either way.
    Stop waitForStop(std::uint64_t deadline, bool stoppable = true);
    bool resume(int signal);
    bool readVector(iovec* image);
    bool flipOnce();
    bool corrupt();
    bool armBreakpoint();
    bool clearDebugRegisters();
    void takePendingHit();
    void finish();

    SharedBlock* block_;
    pid_t tid_;
    std::uint64_t random_;
    sigset_t waitSet_;
    bool stopRequested_ = false;
    // True from a PTRACE_INTERRUPT request until its stop is seen; it prevents a second request
    // and lets waitForStop recognise that stop.
    bool interruptPending_ = false;
    // Set on every reported stop and cleared by resume; finish reads it to learn whether it must
    // interrupt the victim before detaching.
    bool victimStopped_ = false;
    bool victimGone_ = false;
    // A signal that stopped the victim and is not yet delivered; it is lost unless passed on with
    // PTRACE_CONT or PTRACE_DETACH.
    int pendingSignal_ = 0;
};

Stop Tracer::waitForStop(std::uint64_t deadline, bool stoppable) {
    for (;;) {
        int status = 0;
        // Polls before sleeping, so a stop that has already happened is found at once. __WALL
        // makes waitpid accept the victim whichever way its thread was cloned.
        const pid_t got = waitpid(tid_, &status, __WALL | WNOHANG);
        if (got < 0 && errno != EINTR) {
            victimGone_ = true;
            return Stop::none;
        }
        if (got == tid_) {
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                victimGone_ = true;
                return Stop::none;
            }
            if (!WIFSTOPPED(status)) {
                continue;
            }
            victimStopped_ = true;
            // The event sits above the usual status bits: 0x80057f gives event 0x80
            // (PTRACE_EVENT_STOP) and signal 5 (SIGTRAP). A group stop has the same event but
            // carries the stopping signal instead.
            const int event = status >> 16;
            const int signal = WSTOPSIG(status);
            if (event == PTRACE_EVENT_STOP) {
                if (signal == SIGTRAP && interruptPending_) {
                    interruptPending_ = false;
                    return Stop::interrupt;
                }
                return Stop::other;
            }
            if (event != 0) {
                return Stop::other;
            }
            // Only a SIGTRAP with the hardware breakpoint code counts as a hit; one from another
            // source is treated as the victim's own signal.
            if (signal == SIGTRAP && block_->mode == Mode::breakpoint) {
                siginfo_t info{};
                if (ptrace(PTRACE_GETSIGINFO, tid_, nullptr, &info) == 0 &&
                    info.si_code == TRAP_HWBKPT) {
                    return Stop::hit;
                }
            }
            pendingSignal_ = signal;
            return Stop::signal;
        }
        // Tested after waitpid, so a stop already waiting is reported before a stop request ends
        // the wait.
        if (stopRequested_ && stoppable) {
            return Stop::none;
        }
        // Sleeps for the shorter of the parent check interval and the time left: a deadline 250 ms
        // away is waited for in steps of at most 100, 100 and 50 ms.
        std::uint64_t wait = kParentCheckNanoseconds;
        if (deadline != 0) {
            const std::uint64_t now = monotonicNanoseconds();
            if (now >= deadline) {
                return Stop::none;
            }
            if (deadline - now < wait) {
                wait = deadline - now;
            }
        }
        const timespec timeout{static_cast<time_t>(wait / kBillion),
                               static_cast<long>(wait % kBillion)};
        siginfo_t info{};
        // SIGCHLD or a timeout just leads back to waitpid. A changed parent id means the parent
        // has exited and this process was handed to another one.
        if (sigtimedwait(&waitSet_, &info, &timeout) == kStopSignal ||
            getppid() != block_->process) {
            stopRequested_ = true;
        }
    }
}

bool Tracer::resume(int signal) {
    victimStopped_ = false;
    if (ptrace(PTRACE_CONT, tid_, nullptr, word(static_cast<unsigned>(signal))) != 0) {
        return fail("PTRACE_CONT");
    }
    return true;
}

bool Tracer::readVector(iovec* image) {
    image->iov_base = gImage;
    // The kernel shrinks iov_len to the size it filled in, so it is reset for each read; the later
    // PTRACE_SETREGSET with the same iovec writes back exactly that much.
    image->iov_len = sizeof gImage;
    if (ptrace(PTRACE_GETREGSET, tid_, word(vectorRegset(block_->layout)),
               image) != 0) {
        return fail("PTRACE_GETREGSET");
    }
    return true;
}

// Flips (or, with flipping off, only reads and writes back) one bit.
bool Tracer::flipOnce() {
    // registerCount must not be zero. Both draws are made even with flipping off, so the sequence
    // for a seed does not depend on that setting.
    const Register reg = block_->registers[splitmix64(random_) % block_->registerCount];
    const unsigned bit = static_cast<unsigned>(splitmix64(random_) % registerBits(reg));
    std::uint8_t before[64] = {};
    if (reg.file == RegisterFile::general) {
        user_regs_struct regs{};
        if (ptrace(PTRACE_GETREGS, tid_, nullptr, &regs) != 0) {
            return fail("PTRACE_GETREGS");
        }
        std::uint8_t* slot = generalSlot(regs, reg.index);
        std::memcpy(before, slot, registerBits(reg) / 8);
        if (block_->flip) {
            slot[bit / 8] ^= static_cast<std::uint8_t>(1U << (bit % 8));
        }
        if (ptrace(PTRACE_SETREGS, tid_, nullptr, &regs) != 0) {
            return fail("PTRACE_SETREGS");
        }
    } else {
        iovec image{};
        if (!readVector(&image)) {
            return false;
        }
        if (block_->flip) {
            if (!flipImageBit(gImage, block_->layout, reg, bit, before)) {
                return fail("register not in the image");
            }
        }
        if (ptrace(PTRACE_SETREGSET, tid_, word(vectorRegset(block_->layout)),
                   &image) != 0) {
            return fail("PTRACE_SETREGSET");
        }
    }
    if (!block_->flip) {
        return true;
    }
    // The record is filled before the release store of the new count, so a reader that loads the
    // count with acquire sees complete records. Past capacity the count still grows but nothing is
    // recorded, so readers must also bound the index by capacity.
    const std::uint64_t index = block_->flips.load(std::memory_order_relaxed);
    if (index < block_->capacity) {
        SharedRecord& record = block_->records[index];
        record.nanoseconds = monotonicNanoseconds() - block_->originNanoseconds;
        record.reg = reg;
        record.bit = static_cast<std::uint16_t>(bit);
        record.cpu = threadCpuOf(block_->process, tid_);
        std::memcpy(record.before, before, sizeof before);
    }
    block_->flips.store(index + 1, std::memory_order_release);
    return true;
}

// A breakpoint hit: the destination's bit flipped before the victim goes on.
bool Tracer::corrupt() {
    user_regs_struct regs{};
    if (ptrace(PTRACE_GETREGS, tid_, nullptr, &regs) != 0) {
        return fail("PTRACE_GETREGS");
    }
    // An execution breakpoint traps before its instruction runs, so the instruction pointer still
    // equals the armed address.
    if (instructionPointer(regs) != block_->address) {
        return true;  // not ours; nothing to corrupt
    }
    const Register reg = block_->destination;
    if (reg.file == RegisterFile::general) {
        generalSlot(regs, reg.index)[block_->bit / 8] ^=
            static_cast<std::uint8_t>(1U << (block_->bit % 8));
        if (ptrace(PTRACE_SETREGS, tid_, nullptr, &regs) != 0) {
            return fail("PTRACE_SETREGS");
        }
    } else {
        iovec image{};
        std::uint8_t before[64];
        if (!readVector(&image)) {
            return false;
        }
        if (!flipImageBit(gImage, block_->layout, reg, block_->bit, before)) {
            return fail("register not in the image");
        }
        if (ptrace(PTRACE_SETREGSET, tid_, word(vectorRegset(block_->layout)),
                   &image) != 0) {
            return fail("PTRACE_SETREGSET");
        }
    }
    // Counted only after the registers were written back, so a failed corruption does not show up
    // as a hit.
    block_->hits.fetch_add(1, std::memory_order_release);
    return true;
}

bool Tracer::armBreakpoint() {
    // The address first, then the enable bit (execute, one byte long).
    if (ptrace(PTRACE_POKEUSER, tid_, debugRegister(0),
               word(block_->address)) != 0) {
        return fail("PTRACE_POKEUSER DR0");
    }
    if (ptrace(PTRACE_POKEUSER, tid_, debugRegister(7),
               word(kDr7EnableLocal0)) != 0) {
        return fail("PTRACE_POKEUSER DR7");
    }
    return true;
}

// DR7 goes first, so the breakpoint is disabled before its address is wiped. Outside breakpoint
// mode nothing is written and the registers are only checked to be zero.
bool Tracer::clearDebugRegisters() {
    bool cleared = true;
    for (const unsigned index : {7U, 0U}) {
        if (block_->mode == Mode::breakpoint &&
            ptrace(PTRACE_POKEUSER, tid_, debugRegister(index),
                   nullptr) != 0) {
            fail("PTRACE_POKEUSER clear");
            cleared = false;
        }
        // PTRACE_PEEKUSER returns the value itself, so an error shows only in errno, which must be
        // zeroed beforehand.
        errno = 0;
        const long value =
            ptrace(PTRACE_PEEKUSER, tid_, debugRegister(index), nullptr);
        if (value != 0 || errno != 0) {
            cleared = false;
        }
    }
    return cleared;
}

// A hit just before the interrupt leaves its SIGTRAP queued behind the
// interrupt stop; detached, the thread would take it and end the process.
// Let the thread report it (it does before running any more code), count it
// as the hit it was, and detach from that stop with the signal dropped.
void Tracer::takePendingHit() {
    __ptrace_peeksiginfo_args args{};
    args.off = 0;
    args.flags = 0;  // the thread's own queue
    args.nr = 8;
    siginfo_t queued[8];
    // On failure the count is -1, so the loop is skipped and no trap is assumed.
    const long count = ptrace(PTRACE_PEEKSIGINFO, tid_, &args, queued);
    bool trap = false;
    for (long i = 0; i < count; ++i) {
        trap = trap || (queued[i].si_signo == SIGTRAP && queued[i].si_code == TRAP_HWBKPT);
    }
    if (!trap || !resume(0)) {
        return;
    }
    for (;;) {
        // With no deadline and not stoppable, the wait gives Stop::none only when the victim is
        // gone; a stop request, usual by now, would otherwise cut it short.
        const Stop stop = waitForStop(0, false);
        if (stop == Stop::hit) {
            corrupt();
            return;
        }
        if (stop == Stop::signal) {
            return;  // detached with it
        }
        if (stop == Stop::none) {
            return;
        }
        resume(0);
    }
}

// Detaching needs a stopped victim, so a running one is interrupted first, reusing a request that
// is still outstanding. Signals and hits that arrive before that stop are handled as usual.
void Tracer::finish() {
    if (victimGone_) {
        block_->victimExited = true;
        return;
    }
    if (!victimStopped_) {
        if (!interruptPending_ && ptrace(PTRACE_INTERRUPT, tid_, nullptr, nullptr) != 0) {
            fail("PTRACE_INTERRUPT");
            return;
        }
        interruptPending_ = true;
        pendingSignal_ = 0;
        for (;;) {
            const Stop stop = waitForStop(0, false);
            if (stop == Stop::interrupt || stop == Stop::other) {
                break;
            }
            if (stop == Stop::signal) {
                // Delivered while still traced; the interrupt stop follows.
                ++block_->signalsPassed;
                resume(pendingSignal_);
                pendingSignal_ = 0;
                continue;
            }
            if (stop == Stop::hit) {
                corrupt();
                resume(0);
                continue;
            }
            if (victimGone_) {
                block_->victimExited = true;
                return;
            }
        }
    }
    // Must happen before the detach: a breakpoint left armed would raise SIGTRAP in a thread that
    // no tracer is watching.
    block_->debugRegistersCleared = clearDebugRegisters();
    if (block_->mode == Mode::breakpoint) {
        takePendingHit();
    }
    ptrace(PTRACE_DETACH, tid_, nullptr, word(static_cast<unsigned>(pendingSignal_)));
}

void Tracer::run(int readyFd) {
    // PTRACE_SEIZE attaches without stopping the victim and is what permits PTRACE_INTERRUPT,
    // which supplies the first stop. If it fails there is nothing to detach from, so finish is
    // skipped.
    if (ptrace(PTRACE_SEIZE, tid_, nullptr, nullptr) != 0) {
        fail("PTRACE_SEIZE");
        _exit(1);
    }
    interruptPending_ = true;
    bool ready = ptrace(PTRACE_INTERRUPT, tid_, nullptr, nullptr) == 0 || fail("PTRACE_INTERRUPT");
    while (ready) {
        const Stop stop = waitForStop(0);
        if (stop == Stop::interrupt) {
            break;
        }
        if (stop == Stop::none) {
            ready = victimGone_ ? fail("victim exited") : fail("stopped before attaching");
        } else if (!resume(stop == Stop::signal ? pendingSignal_ : 0)) {
            ready = false;
        }
    }
    if (ready) {
        iovec image{};
        // Reading one image here makes an unusable register set fail before readiness is reported.
        ready = readVector(&image) && (block_->mode != Mode::breakpoint || armBreakpoint()) &&
                resume(0);
    }
    if (!ready) {
        finish();
        _exit(1);
    }
    const char byte = 1;
    // Sent once the victim is running again with any breakpoint armed, so whoever reads the byte
    // can rely on that.
    if (write(readyFd, &byte, 1) != 1) {
        fail("ready pipe");
    }
    close(readyFd);

    const std::uint64_t period = block_->periodNanoseconds;
    std::uint64_t next = monotonicNanoseconds() + period;
    while (!stopRequested_) {
        // The deadline applies only in flips mode with no interrupt outstanding; otherwise
        // Stop::none can come only from an exit or a stop request.
        const bool flipping = block_->mode == Mode::flips && !interruptPending_;
        const Stop stop = waitForStop(flipping ? next : 0);
        switch (stop) {
        case Stop::none:
            if (victimGone_ || stopRequested_) {
                break;
            }
            if (ptrace(PTRACE_INTERRUPT, tid_, nullptr, nullptr) != 0) {
                fail("PTRACE_INTERRUPT");
                stopRequested_ = true;
                break;
            }
            interruptPending_ = true;
            // Steps from the schedule, not from the current time, so small delays do not add up.
            // With period 10 and next 100, waking at 103 gives 110; waking at 125 would give a
            // past time, so next becomes 135.
            next += period;
            if (next <= monotonicNanoseconds()) {
                next = monotonicNanoseconds() + period;
            }
            break;
        case Stop::interrupt:
            block_->stops.fetch_add(1, std::memory_order_release);
            if (!flipOnce()) {
                // The victim stays stopped here, so finish can detach without another interrupt.
                stopRequested_ = true;
                break;
            }
            resume(0);
            break;
        case Stop::hit:
            if (!corrupt()) {
                stopRequested_ = true;
                break;
            }
            resume(0);
            break;
        case Stop::signal:
            ++block_->signalsPassed;
            resume(pendingSignal_);
            pendingSignal_ = 0;
            break;
        case Stop::other:
            resume(0);
            break;
        }
        if (victimGone_) {
            break;
        }
    }
    finish();
    _exit(0);
}

}  // namespace

std::size_t sharedBlockBytes(std::size_t capacity) {
    // The records trail the block: capacity 3 gives the offset of records plus three records, and
    // capacity 0 is sized as 1.
    return offsetof(SharedBlock, records) + (capacity == 0 ? 1 : capacity) * sizeof(SharedRecord);
}

std::uint64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 2 s and 5 ns give 2000000005. The monotonic clock is shared by all processes, so times taken
    // in parent and child can be subtracted.
    return static_cast<std::uint64_t>(now.tv_sec) * kBillion +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// Does not return, as run ends in _exit, which skips the exit handlers and stdio buffers inherited
// through the fork.
void runTracer(SharedBlock* block, int readyFd) {
    Tracer tracer(block);
    tracer.run(readyFd);
}

}  // namespace hwselftest::test_support::injector
