// SPDX-License-Identifier: Apache-2.0
// The parent's side: the shared mapping, the fork, the handshake and the end.
#include "common/fault_injector/fault_injector.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>

#include "common/fault_injector/register_image.h"
#include "common/fault_injector/tracer.h"

namespace hwselftest::test_support {
namespace {

using injector::SharedBlock;

SharedBlock* blockOf(void* shared) { return static_cast<SharedBlock*>(shared); }

// Why ptrace may be refused here, for the error message.
std::string ptraceSetting() {
    std::ifstream scope("/proc/sys/kernel/yama/ptrace_scope");
    int value = -1;
    // A file that cannot be opened makes the extraction fail too, so this one test covers both a
    // missing and an unreadable setting.
    if (!(scope >> value)) {
        return "no Yama ptrace_scope";
    }
    return "Yama ptrace_scope " + std::to_string(value);
}

}  // namespace

// Also the limit for bit numbers: startBreakpoint takes only bits below this width, 0 to 127 for
// an xmm register. A file outside the enum gives 0, which leaves no bit to accept.
unsigned registerBits(Register reg) {
    switch (reg.file) {
    case RegisterFile::general:
        return 8 * sizeof(void*);
    case RegisterFile::xmm:
        return 128;
    case RegisterFile::ymm:
        return 256;
    case RegisterFile::zmm:
        return 512;
    case RegisterFile::opmask:
        return 64;
    }
    return 0;
}

std::string registerName(Register reg) {
    static const char* const general[] = {
#if defined(__x86_64__)
        "rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
        "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15",
#else
        "eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
#endif
    };
    const std::string index = std::to_string(reg.index);
    switch (reg.file) {
    case RegisterFile::general:
        // startFlips names a register just after finding it unsupported, so the index may lie past
        // the table; 16 on x86_64 becomes "r16" instead of a read beyond the end.
        return reg.index < sizeof general / sizeof general[0] ? general[reg.index] : "r" + index;
    case RegisterFile::xmm:
        return "xmm" + index;
    case RegisterFile::ymm:
        return "ymm" + index;
    case RegisterFile::zmm:
        return "zmm" + index;
    case RegisterFile::opmask:
        return "k" + index;
    }
    return "?";
}

// A count of 0 gives an empty vector, which startFlips refuses. The index is narrowed to 8 bits,
// so first + count must not exceed 256.
std::vector<Register> registerRange(RegisterFile file, unsigned first, unsigned count) {
    std::vector<Register> registers;
    for (unsigned index = first; index < first + count; ++index) {
        registers.push_back({file, static_cast<std::uint8_t>(index)});
    }
    return registers;
}

bool registerFileAvailable(RegisterFile file) {
    // Register 0 stands for the whole file. The answer says nothing about higher indexes such as
    // zmm16, which startFlips checks one by one.
    return injector::registerSupported(injector::probeImageLayout(), {file, 0});
}

FaultInjector::~FaultInjector() {
    if (running()) {
        stop();
    }
}

// The caller's input is checked in full before map(), so a refusal leaves no mapping behind, and
// the block is filled before start() forks, so the child finds it complete.
bool FaultInjector::startFlips(pid_t tid, const FlipOptions& options, std::string* error) {
    if (running()) {
        *error = "already running";
        return false;
    }
    if (options.registers.empty() || options.registers.size() > injector::kMaxFlipRegisters ||
        options.periodMicroseconds == 0) {
        *error = "between 1 and 64 registers and a period are needed";
        return false;
    }
    const injector::ImageLayout layout = injector::probeImageLayout();
    for (const Register reg : options.registers) {
        if (!injector::registerSupported(layout, reg)) {
            *error = registerName(reg) + " is not available on this processor and OS";
            return false;
        }
    }
    if (!map(options.recordCapacity, error)) {
        return false;
    }
    SharedBlock* block = blockOf(shared_);
    block->mode = injector::Mode::flips;
    block->layout = layout;
    for (std::size_t i = 0; i < options.registers.size(); ++i) {
        block->registers[i] = options.registers[i];
    }
    block->registerCount = static_cast<std::uint32_t>(options.registers.size());
    // Widened before the multiplication: 5,000,000 microseconds are 5,000,000,000 nanoseconds,
    // which no longer fit in 32 bits.
    block->periodNanoseconds = std::uint64_t{options.periodMicroseconds} * 1000;
    block->seed = options.seed;
    block->flip = options.flip;
    block->capacity = options.recordCapacity;
    return start(tid, error);
}

bool FaultInjector::startBreakpoint(pid_t tid, const BreakpointOptions& options,
                                    std::string* error) {
    if (running()) {
        *error = "already running";
        return false;
    }
    const injector::ImageLayout layout = injector::probeImageLayout();
    if (!injector::registerSupported(layout, options.destination) ||
        options.bit >= registerBits(options.destination) || options.address == 0) {
        *error = "no such register or bit here, or no address: " +
                 registerName(options.destination);
        return false;
    }
    // No room for flip records is asked for, since this mode reports its hits as a count.
    if (!map(0, error)) {
        return false;
    }
    SharedBlock* block = blockOf(shared_);
    block->mode = injector::Mode::breakpoint;
    block->layout = layout;
    block->address = options.address;
    block->destination = options.destination;
    block->bit = options.bit;
    return start(tid, error);
}

// Shared with the tracer: it is a fork, and writes there what the parent reads.
bool FaultInjector::map(std::size_t capacity, std::string* error) {
    sharedBytes_ = injector::sharedBlockBytes(capacity);
    shared_ =
        mmap(nullptr, sharedBytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared_ == MAP_FAILED) {
        // MAP_FAILED is not null, while stop() and progress() take a null shared_ to mean that
        // there is nothing to read.
        shared_ = nullptr;
        *error = std::string("mmap: ") + std::strerror(errno);
        return false;
    }
    // The mapping is raw memory, so the block is constructed in place; unmap() has to call its
    // destructor by hand for the same reason.
    new (shared_) SharedBlock{};
    return true;
}

void FaultInjector::unmap() {
    blockOf(shared_)->~SharedBlock();
    munmap(shared_, sharedBytes_);
    shared_ = nullptr;
}

// Two pipes order the start. The child waits on go until the parent has named it as tracer, then
// the parent waits on ready for the child's answer. End of file instead of a byte tells the
// waiting side that the other gave up. Failures up to the fork unmap here; later ones leave the
// clean-up to stop().
bool FaultInjector::start(pid_t tid, std::string* error) {
    SharedBlock* block = blockOf(shared_);
    // Stored before the fork, so that the child can compare it with getppid() and notice that its
    // parent has already died.
    block->process = getpid();
    block->victim = tid;
    block->originNanoseconds = injector::monotonicNanoseconds();

    int go[2];
    int ready[2];
    if (pipe2(go, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        unmap();
        return false;
    }
    if (pipe2(ready, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        close(go[0]);
        close(go[1]);
        unmap();
        return false;
    }
    // The child starts with the stop signal and SIGCHLD blocked, so that it
    // takes both only in its waits.
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGCHLD);
    sigaddset(&blocked, injector::kStopSignal);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const pid_t child = fork();
    if (child == 0) {
        // No parent-death signal: it follows the forking thread, not the
        // process, and a tracer killed while a breakpoint is armed leaves the
        // thread to die of the next hit. The victim's process ending ends
        // the tracer instead (its waits see the thread gone, or a new parent).
        close(go[1]);
        close(ready[0]);
        char byte = 0;
        // A read of 0 bytes means that the parent closed the pipe without giving the go. _exit
        // runs none of the exit handlers and stream flushes that the child inherited as copies
        // from the test process.
        if (getppid() != block->process || read(go[0], &byte, 1) != 1) {
            _exit(1);
        }
        injector::runTracer(block, ready[1]);
    }
    // The mask was set before the fork because a child inherits it. The calling thread gets its
    // own back here, also when the fork failed.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(go[0]);
    // A pipe reports end of file only once no write end is open. With this copy kept, the read
    // below would go on waiting after the child had died.
    close(ready[1]);
    if (child < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        close(go[1]);
        close(ready[0]);
        unmap();
        return false;
    }
    child_ = child;
    // Under Yama's ancestors-only setting only a named process may trace us
    // (EINVAL without Yama: nothing to allow).
    prctl(PR_SET_PTRACER, static_cast<unsigned long>(child), 0, 0, 0);
    // Sent only after the prctl, so that the child does not try to seize the thread before it is
    // allowed to.
    const char byte = 1;
    const bool sent = write(go[1], &byte, 1) == 1;
    close(go[1]);
    char answer = 0;
    ssize_t got = -1;
    do {
        // A go byte that could not be sent counts as 0 bytes read, the same as a child that ended
        // without answering.
        got = sent ? read(ready[0], &answer, 1) : 0;
    } while (got < 0 && errno == EINTR);
    close(ready[0]);
    if (got == 1) {
        return true;
    }
    // child_ is set by now, so stop() does the whole clean-up: it ends and reaps the child, copies
    // its error text out of the block and unmaps.
    const InjectionResult result = stop();
    *error = result.error.empty() ? "the tracer ended before it held the thread" : result.error;
    if (error->find("PTRACE_SEIZE") != std::string::npos) {
        *error += " (a debugger may trace the thread already; " + ptraceSetting() + ")";
    }
    return false;
}

// The counters are loaded one after the other while the tracer runs, so the three numbers may
// belong to slightly different moments.
InjectionProgress FaultInjector::progress() const {
    if (shared_ == nullptr) {
        return {0, 0, 0};
    }
    const SharedBlock* block = blockOf(shared_);
    return {block->stops.load(std::memory_order_acquire),
            block->flips.load(std::memory_order_acquire),
            block->hits.load(std::memory_order_acquire)};
}

InjectionResult FaultInjector::stop() {
    InjectionResult result;
    if (shared_ == nullptr) {
        return result;
    }
    SharedBlock* block = blockOf(shared_);
    if (child_ > 0) {
        kill(child_, injector::kStopSignal);
        int status = 0;
        // Retried when a signal interrupts the wait. Once it succeeds the child has ended, so what
        // is read from the block below is final.
        while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
        // Makes running() false and keeps a later stop() from signalling a process id that may
        // have been given to another process.
        child_ = -1;
    }
    prctl(PR_SET_PTRACER, 0UL, 0, 0, 0);
    result.flipCount = block->flips.load();
    result.stops = block->stops.load();
    result.hits = block->hits.load();
    result.signalsPassed = block->signalsPassed;
    result.victimExited = block->victimExited;
    result.debugRegistersCleared = block->debugRegistersCleared;
    if (block->error[0] != '\0') {
        result.error = block->error;
        if (block->errorNumber != 0) {
            result.error += std::string(": ") + std::strerror(block->errorNumber);
        }
    }
    // flipCount goes on past the capacity: with 5000 flips and room for 4096, records 0 to 4095
    // are copied while flipCount stays 5000.
    const std::uint64_t recorded =
        result.flipCount < block->capacity ? result.flipCount : block->capacity;
    for (std::uint64_t i = 0; i < recorded; ++i) {
        const injector::SharedRecord& shared = block->records[i];
        FlipRecord record{};
        record.nanoseconds = shared.nanoseconds;
        record.reg = shared.reg;
        record.bit = shared.bit;
        record.cpu = shared.cpu;
        std::memcpy(record.before, shared.before, sizeof record.before);
        result.flips.push_back(record);
    }
    // Last, since everything above reads the block. It leaves shared_ null, so a second stop()
    // returns an empty result.
    unmap();
    return result;
}

}  // namespace hwselftest::test_support
