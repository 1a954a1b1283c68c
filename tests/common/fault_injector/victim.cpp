// SPDX-License-Identifier: Apache-2.0
#include "common/fault_injector/victim.h"

#include <cpuid.h>
#include <sched.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace hwselftest::test_support {
namespace {

// The assembly has its own copy of this number, FI_RING_ENTRIES, and no static_assert ties the two
// together. Change both at once: a larger number there would let the loop store past the end of
// the block.
constexpr unsigned kRingEntries = 8192;

// What the loop saw at a failed check.
struct RingEntry {
    // The sse loop fills 16 of these bytes, the avx loop 32, the avx512 loop all 64 and the
    // general loop one machine word; the rest stay zero from the constructor.
    std::uint8_t value[64];  // the copy the check compared
    std::uint32_t mask;      // the compare's mask
    std::uint32_t check;     // the held register
    // Rounds the entry up to 128 bytes, so the assembly turns an index into an offset with a shift
    // by 7.
    std::uint8_t padding[56];
};

// The loop's block; the offsets are the assembly's.
struct alignas(64) LoopState {
    // One row per register number, 64 bytes apart whatever the register's width, so the assembly
    // finds register i at 64*i. Narrower registers use only the start of their row.
    std::uint8_t known[32][64];  // 0
    std::uintptr_t passes;       // 2048, counted by the loop
    // Fills passes up to 8 bytes so that stop stays at 2056 on both targets: 4 bytes on i386, and
    // on x86_64 an array of length zero, which GCC and Clang accept as an extension.
    std::uint8_t padding[8 - sizeof(std::uintptr_t)];
    std::uint32_t stop;     // 2056, read by the loop
    // Also the index of the next free ring entry while it is below kRingEntries; past that the
    // loop only counts.
    std::uint32_t failed;   // 2060, failed checks, stored or not
    // Moves the ring from 2064 to 2112, which is 33 * 64, so each entry starts on a 64-byte
    // boundary.
    std::uint8_t gap[48];
    // Entry 5, for example, lies at 5 << 7 = 640 past the ring's start: its value at 2752, its
    // mask at 2816 and its check at 2820, the last two being the assembly's 2176 and 2180 plus
    // 640.
    RingEntry ring[kRingEntries];  // 2112
};
// The assembly has these sizes and offsets as plain numbers, so a changed field must fail to build
// here until the numbers below are changed too.
static_assert(sizeof(RingEntry) == 128);
static_assert(offsetof(LoopState, passes) == 2048);
static_assert(offsetof(LoopState, stop) == 2056);
static_assert(offsetof(LoopState, failed) == 2060);
static_assert(offsetof(LoopState, ring) == 2112);

}  // namespace
}  // namespace hwselftest::test_support

// The loops return once stop is set. A failed check stores what it saw in the
// ring, reloads every held register and goes on, so the registers hold their
// values all the time the thread runs, except for those few instructions.
// They run only behind victimSupported(); as top-level assembly they are not
// compiled for any target, and the C++ around them stays baseline code.
extern "C" {
void hwselftest_fi_sse_loop(void* state);
void hwselftest_fi_avx_loop(void* state);
void hwselftest_fi_avx512_loop(void* state);
void hwselftest_fi_general_loop(void* state);
// Labels inside the loops, not data: declared as arrays so that the bare name gives the address of
// the instruction to break on. Nothing reads through them.
extern const char hwselftest_fi_sse_probe[];
extern const char hwselftest_fi_sse_mask_probe[];
extern const char hwselftest_fi_avx_probe[];
extern const char hwselftest_fi_avx_mask_probe[];
extern const char hwselftest_fi_avx512_probe[];
extern const char hwselftest_fi_avx512_mask_probe[];
}

#if defined(__x86_64__)
// The calling convention passes the block in rdi, and rsi may be overwritten freely, so this
// target needs no entry or exit code.
#define FI_BASE "%rdi"
#define FI_SLOT "%rsi"
#define FI_ENTER ""
#define FI_LEAVE ""
// Two of the sixteen registers are kept back: 14 takes the copy that is checked, 15 the compare's
// result. victimShape() repeats the length of this list as a number.
#define FI_HELD "0,1,2,3,4,5,6,7,8,9,10,11,12,13"
#define FI_SCRATCH "14"
#define FI_COMPARE "15"
// The avx512 compare writes its result to k1, so only one register, 31, is kept back and 31 are
// held.
#define FI_HELD_ZMM FI_HELD ",14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30"
#define FI_SCRATCH_ZMM "31"
// No lock prefix is needed, as the victim thread is the only writer and passes() reads an aligned
// word.
#define FI_ADD_PASS "addq $1, 2048(%rdi)\n"
#else
#define FI_BASE "%edx"
#define FI_SLOT "%esi"
// esi belongs to the caller on i386 and is saved first. That push moves the argument from 4(%esp)
// to 8(%esp), so the two instructions depend on their order.
#define FI_ENTER "pushl %esi\nmovl 8(%esp), %edx\n"
#define FI_LEAVE "popl %esi\n"
#define FI_HELD "0,1,2,3,4,5"
#define FI_SCRATCH "6"
#define FI_COMPARE "7"
#define FI_HELD_ZMM FI_HELD ",6"
#define FI_SCRATCH_ZMM "7"
#define FI_ADD_PASS "addl $1, 2048(%edx)\n"
#endif
#define FI_RING_ENTRIES "8192"

// Hidden visibility keeps the symbol inside the linked module while the C++ code can still refer
// to it.
#define FI_FUNCTION(name)                                                                          \
    ".globl " name "\n.hidden " name "\n.type " name ", @function\n.p2align 4\n" name ":\n"
// Used in the middle of a loop body, so it sets neither alignment nor type. The .if around each
// use lets only one round of .irp emit it; a second would define the symbol twice.
#define FI_LABEL(name) ".globl " name "\n.hidden " name "\n" name ":\n"

// After the checks of one pass: count it and go round unless told to stop.
#define FI_NEXT_PASS(name)                                                                         \
    FI_ADD_PASS                                                                                    \
    "cmpl $0, 2056(" FI_BASE ")\n"                                                                 \
    "je 1b\n"                                                                                      \
    ".L" #name "_done:\n"

// A failed check of held register \i (ecx: the check, eax: its mask, the
// scratch register: what it compared): the pass counted, an entry stored
// while the ring has room, that register reloaded, and a new pass.
#define FI_FAILED(name, held, store, reload)                                                       \
    ".irp i," held "\n"                                                                            \
    ".L" #name "_failed_\\i:\n"                                                                    \
    FI_ADD_PASS                                                                                    \
    "movl 2060(" FI_BASE "), %esi\n"                                                               \
    "cmpl $" FI_RING_ENTRIES ", %esi\n"                                                            \
    "jae 3f\n"                                                                                     \
    "shll $7, %esi\n"                                                                              \
    store " 2112(" FI_BASE "," FI_SLOT ")\n"                                                       \
    "movl %eax, 2176(" FI_BASE "," FI_SLOT ")\n"                                                   \
    "movl %ecx, 2180(" FI_BASE "," FI_SLOT ")\n"                                                   \
    "3:\n"                                                                                         \
    "addl $1, 2060(" FI_BASE ")\n"                                                                 \
    reload "\\i\n"                                                                                 \
    "cmpl $0, 2056(" FI_BASE ")\n"                                                                 \
    "jne .L" #name "_done\n"                                                                       \
    "jmp 1b\n"                                                                                     \
    ".endr\n"

// The sse compare overwrites its destination, hence a second copy: the scratch register must keep
// what was checked for the ring. Each equal byte sets one mask bit, so a flip of bit 13, in byte
// 1, gives 0xfffd instead of 0xffff. The avx512 loop compares 16 dwords, so there a flip of bit
// 40, in dword 1, gives 0xfffd. A failed check abandons the pass, which still counts, and reloads
// only its own register; later registers are checked from the next pass on. Both paths test stop,
// so constant failures cannot keep the thread running.
__asm__(".text\n"
        FI_FUNCTION("hwselftest_fi_sse_loop")
        FI_ENTER
        ".irp i," FI_HELD "\n movdqa 64*\\i(" FI_BASE "), %xmm\\i\n.endr\n"
        "1:\n"
        ".irp i," FI_HELD "\n"
        "  movdqa %xmm\\i, %xmm" FI_SCRATCH "\n"
        "  .if \\i == 3\n" FI_LABEL("hwselftest_fi_sse_probe") "  .endif\n"
        "  movdqa %xmm" FI_SCRATCH ", %xmm" FI_COMPARE "\n"
        "  pcmpeqb 64*\\i(" FI_BASE "), %xmm" FI_COMPARE "\n"
        "  pmovmskb %xmm" FI_COMPARE ", %eax\n"
        "  .if \\i == 2\n" FI_LABEL("hwselftest_fi_sse_mask_probe") "  .endif\n"
        "  movl $\\i, %ecx\n"
        "  cmpl $0xffff, %eax\n"
        "  jne .Lsse_failed_\\i\n"
        ".endr\n"
        FI_NEXT_PASS(sse)
        FI_LEAVE
        "ret\n"
        FI_FAILED(sse, FI_HELD, "movdqu %xmm" FI_SCRATCH ",",
                  "movdqa 64*\\i(" FI_BASE "), %xmm")
        ".size hwselftest_fi_sse_loop, .-hwselftest_fi_sse_loop\n"

        FI_FUNCTION("hwselftest_fi_avx_loop")
        FI_ENTER
        ".irp i," FI_HELD "\n vmovdqu 64*\\i(" FI_BASE "), %ymm\\i\n.endr\n"
        "1:\n"
        ".irp i," FI_HELD "\n"
        "  vmovdqa %ymm\\i, %ymm" FI_SCRATCH "\n"
        "  .if \\i == 3\n" FI_LABEL("hwselftest_fi_avx_probe") "  .endif\n"
        "  vpcmpeqb 64*\\i(" FI_BASE "), %ymm" FI_SCRATCH ", %ymm" FI_COMPARE "\n"
        "  vpmovmskb %ymm" FI_COMPARE ", %eax\n"
        "  .if \\i == 2\n" FI_LABEL("hwselftest_fi_avx_mask_probe") "  .endif\n"
        "  movl $\\i, %ecx\n"
        "  cmpl $-1, %eax\n"
        "  jne .Lavx_failed_\\i\n"
        ".endr\n"
        FI_NEXT_PASS(avx)
        "vzeroupper\n"
        FI_LEAVE
        "ret\n"
        FI_FAILED(avx, FI_HELD, "vmovdqu %ymm" FI_SCRATCH ",",
                  "vmovdqu 64*\\i(" FI_BASE "), %ymm")
        ".size hwselftest_fi_avx_loop, .-hwselftest_fi_avx_loop\n"

        FI_FUNCTION("hwselftest_fi_avx512_loop")
        FI_ENTER
        ".irp i," FI_HELD_ZMM "\n vmovdqu64 64*\\i(" FI_BASE "), %zmm\\i\n.endr\n"
        "1:\n"
        ".irp i," FI_HELD_ZMM "\n"
        "  vmovdqa64 %zmm\\i, %zmm" FI_SCRATCH_ZMM "\n"
        "  .if \\i == 3\n" FI_LABEL("hwselftest_fi_avx512_probe") "  .endif\n"
        "  vpcmpeqd 64*\\i(" FI_BASE "), %zmm" FI_SCRATCH_ZMM ", %k1\n"
        "  .if \\i == 2\n" FI_LABEL("hwselftest_fi_avx512_mask_probe") "  .endif\n"
        "  kmovw %k1, %eax\n"
        "  movl $\\i, %ecx\n"
        "  cmpl $0xffff, %eax\n"
        "  jne .Lavx512_failed_\\i\n"
        ".endr\n"
        FI_NEXT_PASS(avx512)
        "vzeroupper\n"
        FI_LEAVE
        "ret\n"
        FI_FAILED(avx512, FI_HELD_ZMM, "vmovdqu64 %zmm" FI_SCRATCH_ZMM ",",
                  "vmovdqu64 64*\\i(" FI_BASE "), %zmm")
        ".size hwselftest_fi_avx512_loop, .-hwselftest_fi_avx512_loop\n");

// The general registers' loop: each held register compared with its known
// value in memory. x86_64 holds rax rcx rdx rbx rbp r8-r15 (rdi is the
// block, rsi the ring slot); i386 eax ecx ebx ebp edi (edx, esi).
#if defined(__x86_64__)
#define FI_GPRS(m)                                                                                 \
    m(rax, 0) m(rcx, 1) m(rdx, 2) m(rbx, 3) m(rbp, 5) m(r8, 8) m(r9, 9) m(r10, 10) m(r11, 11)      \
        m(r12, 12) m(r13, 13) m(r14, 14) m(r15, 15)
// These are the registers the caller expects back unchanged, and the loop holds test values in all
// of them. rbp is among them, so it is no frame pointer while the loop runs.
#define FI_GPR_SAVE "pushq %rbx\npushq %rbp\npushq %r12\npushq %r13\npushq %r14\npushq %r15\n"
// Pops in the reverse order of the pushes; a change to one list needs the same change in the
// other.
#define FI_GPR_RESTORE "popq %r15\npopq %r14\npopq %r13\npopq %r12\npopq %rbp\npopq %rbx\n"
#define FI_GPR_MOV "movq"
#define FI_GPR_CMP "cmpq"
#else
#define FI_GPRS(m) m(eax, 0) m(ecx, 1) m(ebx, 3) m(ebp, 5) m(edi, 7)
// Four pushes and the return address make 20 bytes, which is where the argument then lies; another
// push would change the offset.
#define FI_GPR_SAVE "pushl %ebx\npushl %ebp\npushl %edi\npushl %esi\nmovl 20(%esp), %edx\n"
#define FI_GPR_RESTORE "popl %esi\npopl %edi\npopl %ebp\npopl %ebx\n"
#define FI_GPR_MOV "movl"
#define FI_GPR_CMP "cmpl"
#endif
// The number is the register's hardware number and serves as its row in known, its label suffix
// and its check number in the ring.
#define FI_GPR_LOAD(reg, i) FI_GPR_MOV " 64*" #i "(" FI_BASE "), %" #reg "\n"
// Compares the held register itself, without a copy or a mask, so there is no place for a probe
// here.
#define FI_GPR_CHECK(reg, i)                                                                       \
    FI_GPR_CMP " 64*" #i "(" FI_BASE "), %" #reg "\n"                                              \
    "jne .Lgeneral_failed_" #i "\n"
// Only esi is free for the slot, since every other register is held or is the base or stack
// pointer. The check number is therefore stored as a constant and the mask as 0. The register must
// be stored before it is reloaded, or the ring would show the known value instead of the wrong
// one.
#define FI_GPR_FAILED(reg, i)                                                                      \
    ".Lgeneral_failed_" #i ":\n"                                                                   \
    FI_ADD_PASS                                                                                    \
    "movl 2060(" FI_BASE "), %esi\n"                                                               \
    "cmpl $" FI_RING_ENTRIES ", %esi\n"                                                            \
    "jae 3f\n"                                                                                     \
    "shll $7, %esi\n"                                                                              \
    FI_GPR_MOV " %" #reg ", 2112(" FI_BASE "," FI_SLOT ")\n"                                       \
    "movl $0, 2176(" FI_BASE "," FI_SLOT ")\n"                                                     \
    "movl $" #i ", 2180(" FI_BASE "," FI_SLOT ")\n"                                                \
    "3:\n"                                                                                         \
    "addl $1, 2060(" FI_BASE ")\n"                                                                 \
    FI_GPR_LOAD(reg, i)                                                                            \
    "cmpl $0, 2056(" FI_BASE ")\n"                                                                 \
    "jne .Lgeneral_done\n"                                                                         \
    "jmp 1b\n"

// The loads stand before label 1, so a good pass never refreshes a register and a flip stays until
// its check finds it. The failure blocks lie behind the ret and are reached only by jumps.
__asm__(".text\n"
        FI_FUNCTION("hwselftest_fi_general_loop")
        FI_GPR_SAVE
        FI_GPRS(FI_GPR_LOAD)
        "1:\n"
        FI_GPRS(FI_GPR_CHECK)
        FI_NEXT_PASS(general)
        FI_GPR_RESTORE
        "ret\n"
        FI_GPRS(FI_GPR_FAILED)
        ".size hwselftest_fi_general_loop, .-hwselftest_fi_general_loop\n");

// Leaves just the number and a comma, so that FI_GPRS also makes the initializer list in
// victimShape() and the two cannot drift apart.
#define FI_GPR_INDEX(reg, i) i,

namespace hwselftest::test_support {
namespace {

// Fills regs, which must have room for four, in the order eax, ebx, ecx, edx. When the processor
// lacks the leaf it returns false and leaves regs untouched.
bool cpuid(unsigned leaf, unsigned subleaf, unsigned* regs) {
    // The top bit selects the basic or the extended range, each with its own highest leaf. For
    // leaf 7 the basic range is asked, and a highest leaf of 6 gives false.
    if (__get_cpuid_max(leaf & 0x80000000U, nullptr) < leaf) {
        return false;
    }
    __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
    return true;
}

// Blocks until stop is set.
void runLoop(VictimKind kind, void* state) {
    switch (kind) {
    case VictimKind::sse:
        hwselftest_fi_sse_loop(state);
        return;
    case VictimKind::avx:
        hwselftest_fi_avx_loop(state);
        return;
    case VictimKind::avx512:
        hwselftest_fi_avx512_loop(state);
        return;
    case VictimKind::general:
        hwselftest_fi_general_loop(state);
        return;
    }
}

}  // namespace

bool victimSupported(VictimKind kind) {
    unsigned leaf1[4] = {};
    unsigned leaf7[4] = {};
    if (!cpuid(1, 0, leaf1)) {
        return false;
    }
    switch (kind) {
    case VictimKind::general:
        return true;
    case VictimKind::sse:
        return (leaf1[3] & bit_SSE2) != 0;
    case VictimKind::avx:
        return (leaf1[2] & bit_AVX) != 0 && registerFileAvailable(RegisterFile::ymm);
    case VictimKind::avx512:
        // The leaf must be read before leaf7[1], its ebx, means anything. The mask registers are
        // asked for as well because every check in this loop goes through k1.
        return cpuid(7, 0, leaf7) && (leaf7[1] & bit_AVX512F) != 0 &&
               registerFileAvailable(RegisterFile::zmm) &&
               registerFileAvailable(RegisterFile::opmask);
    }
    return false;
}

VictimShape victimShape(VictimKind kind) {
#if defined(__x86_64__)
    // These must equal the lengths of FI_HELD (0 to 13) and FI_HELD_ZMM (0 to 30); the i386
    // numbers below match its shorter lists, 0 to 5 and 0 to 6.
    constexpr unsigned held = 14;
    constexpr unsigned heldZmm = 31;
#else
    constexpr unsigned held = 6;
    constexpr unsigned heldZmm = 7;
#endif
    // The scratch register of the sse and avx loops is the one after the held
    // ones; the avx512 loop's is the last zmm register.
    const Register eax{RegisterFile::general, 0};
    VictimShape shape{};
    switch (kind) {
    case VictimKind::general:
        // This loop has no scratch copy, no mask and no probes, so those fields are 0, and held is
        // filled in from the list below.
        shape = {RegisterFile::general, 0, 0, sizeof(void*), 0, 0, 0, eax, 0, 0, {}};
        for (const unsigned index : {FI_GPRS(FI_GPR_INDEX)}) {
            shape.heldRegisters.push_back(
                {RegisterFile::general, static_cast<std::uint8_t>(index)});
        }
        shape.held = static_cast<unsigned>(shape.heldRegisters.size());
        return shape;
    case VictimKind::sse:
        // Checks 3 and 2 are the rounds in which the assembly emits the probe and the mask probe;
        // moving a label there means changing the number here. The full mask has one bit for each
        // of the 16 bytes.
        shape = {RegisterFile::xmm, held, held, 16, 3, 2, 0xffff, eax,
                 reinterpret_cast<std::uintptr_t>(hwselftest_fi_sse_probe),
                 reinterpret_cast<std::uintptr_t>(hwselftest_fi_sse_mask_probe), {}};
        break;
    case VictimKind::avx:
        shape = {RegisterFile::ymm, held, held, 32, 3, 2, 0xffffffffU, eax,
                 reinterpret_cast<std::uintptr_t>(hwselftest_fi_avx_probe),
                 reinterpret_cast<std::uintptr_t>(hwselftest_fi_avx_mask_probe), {}};
        break;
    case VictimKind::avx512:
        // 16 mask bits for 64 bytes, as this compare works on dwords. The mask probe sits between
        // the compare and the move to eax, so the register to corrupt there is k1.
        shape = {RegisterFile::zmm, heldZmm, heldZmm, 64, 3, 2, 0xffff,
                 Register{RegisterFile::opmask, 1},
                 reinterpret_cast<std::uintptr_t>(hwselftest_fi_avx512_probe),
                 reinterpret_cast<std::uintptr_t>(hwselftest_fi_avx512_mask_probe), {}};
        break;
    }
    // Vector registers are held without gaps from 0. The general registers are not, which is why
    // that case returns earlier with its own list.
    shape.heldRegisters = registerRange(shape.file, 0, shape.held);
    return shape;
}

Victim::Victim(VictimKind kind, std::uint64_t seed)
    : kind_(kind), shape_(victimShape(kind)), state_(std::aligned_alloc(64, sizeof(LoopState))) {
    // Zeroes the counters, stop and the whole ring.
    auto* state = new (state_) LoopState{};
    // The xorshift steps below would stay at 0 forever if started there; the added 1 lets seed 0
    // start from 1. The same seed gives the same values for every kind.
    std::uint64_t x = seed * 0x9e3779b97f4a7c15ULL + 1;
    for (auto& known : state->known) {
        for (auto& byte : known) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            // With seed 0 the first three steps take x from 1 to 0x2001, 0x2041 and 0x40822041, so
            // the first known byte is 0x40.
            byte = static_cast<std::uint8_t>(x >> 24);
        }
    }
}

Victim::~Victim() {
    // The thread must be gone before the block is freed, because the loop reads and writes it on
    // every pass.
    finish();
    std::free(state_);
}

// Meant for one start per object: neither stop nor looping_ is ever reset.
void Victim::start(int cpu) {
    thread_ = std::thread([this, cpu] { run(cpu); });
    while (!looping_.load()) {
        std::this_thread::yield();
    }
}

void Victim::finish() {
    // Makes a second call, or a call without a start, do nothing; the destructor relies on this
    // after an explicit finish().
    if (!thread_.joinable()) {
        return;
    }
    __atomic_store_n(&static_cast<LoopState*>(state_)->stop, 1U, __ATOMIC_RELEASE);
    thread_.join();
}

std::uint64_t Victim::passes() const {
    // Read while the loop runs, so it may already be out of date. Passes cut short by a failed
    // check are included, and on i386 the count has 32 bits.
    return __atomic_load_n(&static_cast<LoopState*>(state_)->passes, __ATOMIC_RELAXED);
}

std::uint64_t Victim::observed() const {
    // Goes on counting when the ring is full, so it can exceed the number of observations.
    return __atomic_load_n(&static_cast<LoopState*>(state_)->failed, __ATOMIC_RELAXED);
}

std::vector<Observation> Victim::observations() const {
    // The ring is read once the loop has ended.
    std::vector<Observation> seen;
    // An unfinished thread gives an empty result, the same as no failures, so call finish() first.
    // Its join makes the plain reads below free of races.
    if (thread_.joinable()) {
        return seen;
    }
    const auto* state = static_cast<const LoopState*>(state_);
    // With 10000 failures the first 8192 are returned, oldest first; the later ones were counted
    // but not stored.
    const std::uint32_t stored = state->failed < kRingEntries ? state->failed : kRingEntries;
    for (std::uint32_t i = 0; i < stored; ++i) {
        Observation observation{state->ring[i].check, state->ring[i].mask, {}};
        std::memcpy(observation.value, state->ring[i].value, sizeof observation.value);
        seen.push_back(observation);
    }
    return seen;
}

// Indexed by hardware register number, not by position in heldRegisters: rbp is 5 although it is
// the fifth one held. reg must be below 32.
const std::uint8_t* Victim::known(unsigned reg) const {
    return static_cast<LoopState*>(state_)->known[reg];
}

void Victim::run(int cpu) {
    // A negative number leaves the thread's affinity as it is.
    if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    // Stored before looping_, so tid() is valid once start() returns. The registers are loaded
    // only after that, inside the loop; passes() above 0 shows that it has happened.
    tid_.store(currentThreadId());
    looping_.store(true);
    runLoop(kind_, state_);
}

}  // namespace hwselftest::test_support
