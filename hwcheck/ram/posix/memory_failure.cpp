// SPDX-License-Identifier: Apache-2.0
// The SIGBUS handler of memory_failure.h. It runs on whichever thread the
// kernel chose and uses only system calls and lock-free atomics: mmap,
// mlock, write, _exit and sigaction are plain system calls in glibc.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "hwcheck/ram/memory_failure.h"

namespace hwcheck {
namespace {

// Lets a test go on after the kernel reports broken memory by SIGBUS, and keeps a record of each
// report that finds a slot. The guard's constructor publishes the tested range and installs
// OnSigbus, which maps fresh pages over the broken ones and calls Record; Failures reads the
// slots. A signal handler gets no object, so the state is global and only one guard may exist at a
// time. The destructor puts the previous handler back.
struct Slot {
    std::atomic<bool> ready{false};
    MemoryFailure failure;
};

// The tested range, from gBase up to but not including gEnd.
std::atomic<std::uintptr_t> gBase{0};
std::atomic<std::uintptr_t> gEnd{0};
// Goes on counting past kRecorded, so it can exceed the number of filled slots.
std::atomic<unsigned> gCount{0};
std::atomic<std::uintptr_t> gPage{4096};
Slot gSlots[MemoryFailureGuard::kRecorded];
struct sigaction gPrevious;

void Say(const char* text) {
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void SayHex(std::uintptr_t value) {
    // Room for "0x", two digits for each byte and the terminating zero.
    char text[2 + 2 * sizeof value + 1];
    // Digits are written from the end backwards, lowest first. The loop runs at least once, so 0
    // prints as "0x0".
    char* at = text + sizeof text - 1;
    *at = '\0';
    do {
        *--at = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value);
    *--at = 'x';
    *--at = '0';
    Say(at);
}

void Record(const MemoryFailure& failure) {
    // The atomic increment gives each caller its own index, so handlers on two threads never write
    // the same slot.
    unsigned index = gCount.fetch_add(1, std::memory_order_relaxed);
    if (index >= MemoryFailureGuard::kRecorded) return;
    gSlots[index].failure = failure;
    // Set last, with release order: a reader that sees ready also sees the complete failure.
    gSlots[index].ready.store(true, std::memory_order_release);
}

void OnSigbus(int signal, siginfo_t* info, void* context) {
    const int code = info->si_code;
    if (code != BUS_MCEERR_AR && code != BUS_MCEERR_AO) {
        // Not a memory failure: what would have happened without hwcheck's
        // handler happens.
        sigaction(SIGBUS, &gPrevious, nullptr);
        // SA_SIGINFO tells which form of handler was saved. If there was none, the raised signal
        // stays blocked until this handler returns and then meets the restored disposition.
        if ((gPrevious.sa_flags & SA_SIGINFO) && gPrevious.sa_sigaction)
            gPrevious.sa_sigaction(signal, info, context);
        else if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN)
            gPrevious.sa_handler(signal);
        else
            raise(SIGBUS);
        return;
    }
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const std::uintptr_t base = gBase.load(std::memory_order_relaxed);
    const std::uintptr_t end = gEnd.load(std::memory_order_relaxed);
    MemoryFailure failure;
    failure.address = address;
    failure.actionRequired = code == BUS_MCEERR_AR;
    failure.inTestMemory = address >= base && address < end;
    if (!failure.inTestMemory) {
        Record(failure);
        // Found before anything touched it: the kernel has taken the page,
        // nothing is lost yet. Touched outside the test memory: hwcheck's
        // own memory is gone, and the access cannot complete.
        if (!failure.actionRequired) return;
        Say("hwcheck: the kernel reports an uncorrectable memory error at ");
        SayHex(address);
        Say(", outside the memory under test (in hwcheck's own): the RAM is faulty, and "
            "hwcheck cannot go on\n");
        // _exit runs no exit handlers and flushes no streams, neither of which is allowed in a
        // signal handler.
        _exit(1);
    }
    const std::uintptr_t page = gPage.load(std::memory_order_relaxed);
    std::uintptr_t span = page;
    const int lsb = info->si_addr_lsb;
    // si_addr_lsb is the base-2 logarithm of the damaged extent: 12 means 4 KiB, 21 means 2 MiB.
    // The bounds keep the shift defined, and the span never falls below one page.
    if (lsb > 0 && lsb < static_cast<int>(8 * sizeof(std::uintptr_t)) - 1 &&
        (std::uintptr_t{1} << lsb) > page)
        span = std::uintptr_t{1} << lsb;
    // Rounds down to the damaged extent, then clips it to the tested range, because MAP_FIXED
    // would replace whatever else is mapped there. With a 2 MiB span and base 0x40100000, address
    // 0x40123456 gives start 0x40000000, clipped to 0x40100000, and stop 0x40200000.
    std::uintptr_t start = address & ~(span - 1);
    std::uintptr_t stop = start + span;
    if (start < base) start = base;
    if (stop > end) stop = end;
    // Clipping may leave an edge inside a page, so both are rounded out to whole pages for mmap.
    start &= ~(page - 1);
    stop = (stop + page - 1) & ~(page - 1);
    // The new mapping replaces the old at the same address, so the test's pointers stay valid. Its
    // pages read as zeros.
    void* fresh = mmap(reinterpret_cast<void*>(start), stop - start, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (fresh == MAP_FAILED) {
        Say("hwcheck: the kernel reports an uncorrectable memory error at ");
        SayHex(address);
        Say(" in the memory under test, and no fresh page could be mapped there: hwcheck "
            "cannot go on\n");
        _exit(1);
    }
    mlock(fresh, stop - start);  // as the rest of the test memory, where it can
    failure.start = start;
    failure.bytes = stop - start;
    Record(failure);
}

}  // namespace

// Count, slots and range are set before sigaction, since the handler may run as soon as it is
// installed.
MemoryFailureGuard::MemoryFailureGuard(unsigned char* data, std::size_t bytes) {
    gCount.store(0, std::memory_order_relaxed);
    gPage.store(static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)), std::memory_order_relaxed);
    for (Slot& slot : gSlots) slot.ready.store(false, std::memory_order_relaxed);
    gBase.store(reinterpret_cast<std::uintptr_t>(data), std::memory_order_relaxed);
    gEnd.store(reinterpret_cast<std::uintptr_t>(data) + bytes, std::memory_order_relaxed);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = OnSigbus;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &gPrevious);
}

MemoryFailureGuard::~MemoryFailureGuard() {
    // The handler goes before the range is cleared: with an empty range it would take a failure in
    // the test memory for one outside, and could exit.
    sigaction(SIGBUS, &gPrevious, nullptr);
    gBase.store(0, std::memory_order_relaxed);
    gEnd.store(0, std::memory_order_relaxed);
}

// A slot that is claimed but not yet filled is skipped. The acquire on ready orders the data, so
// the count can be read relaxed.
std::vector<MemoryFailure> MemoryFailureGuard::Failures() const {
    std::vector<MemoryFailure> failures;
    unsigned count = gCount.load(std::memory_order_relaxed);
    for (unsigned i = 0; i < count && i < kRecorded; ++i)
        if (gSlots[i].ready.load(std::memory_order_acquire)) failures.push_back(gSlots[i].failure);
    return failures;
}

// Includes failures outside the test memory and those beyond the slots.
std::size_t MemoryFailureGuard::count() const {
    return gCount.load(std::memory_order_relaxed);
}

}  // namespace hwcheck
