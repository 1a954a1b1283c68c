// SPDX-License-Identifier: Apache-2.0
// The fourteen memory test bodies, run directly on small halves. Each is
// looked up by its command code in the library's table, as the frame finds
// it, so a body filed under the wrong code fails the cases of that code.
//
// Sound memory comes from plain vectors. Faulty memory comes from
// ScriptedMemory: each half is its own mapping of two pages, and its last few
// words, from the watched index on, lie on the second page, which is kept
// inaccessible. Every access to that page faults; the fault hook opens the
// page and the access runs as a single step (common/access_trap.h), and the
// step hook right after it closes the page again and hands the access to a
// script. The script logs it and may then play faulty hardware (a byte that
// does not take the value stored) or a host (clearing the run flag at that
// very moment).
#include "memory/test_bodies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/access_trap.h"
#include "common/fast_random_source.h"
#include "common/pages.h"
#include "common/random_source_scope.h"
#include "memory/operation_passes.h"
#include "memory/pattern.h"
#include "memory/random_source.h"
#include "memory/result_codes.h"

namespace hwselftest {
namespace {

using Words = std::span<const std::uint32_t>;
using testing::AssertionFailure;
using testing::AssertionResult;
using testing::AssertionSuccess;

// ---------------------------------------------------------------------------
// The pattern source, replaced through its seam: every value the library
// draws is counted, and a test may hand out values of its own instead. The
// scripted values go through as they are (wider than the source's 16 bits if
// a test likes); the others are made from the fast source's seeds as the
// library makes its values from the device's.

struct DrawScript {
    int drawn = 0;
    std::vector<std::uint32_t> values;  // handed out in order while any are left
    std::size_t next = 0;
    int* flagToClear = nullptr;  // cleared in the read of draw number clearAt
    int clearAt = -1;
};
DrawScript g_draws;

// Starts counting afresh, with `values` to hand out first.
void ScriptDraws(std::vector<std::uint32_t> values = {}) {
    g_draws = DrawScript{};
    g_draws.values = std::move(values);
}

// Reads the "seeds" as finished values: a scripted value or a real one.
void ScriptedSeeds(std::uint32_t* seeds, std::uint32_t n) {
    for (std::uint32_t k = 0; k < n; ++k) {
        if (g_draws.drawn == g_draws.clearAt) *g_draws.flagToClear = 0;
        ++g_draws.drawn;
        if (g_draws.next < g_draws.values.size()) {
            seeds[k] = g_draws.values[g_draws.next++];
        } else {
            std::uint32_t seed;
            test_support::FastSeeds(&seed, 1);
            seeds[k] = MemRandomValueFromSeed(seed);
        }
    }
}

void SeedsAreValues(const std::uint32_t* seeds, std::uint32_t* values, std::uint32_t n) {
    std::copy(seeds, seeds + n, values);
}

const MemRandomSource kScriptedSource = {ScriptedSeeds, SeedsAreValues};

// Every test of this file draws through the script.
const test_support::RandomSourceScope kScripted(kScriptedSource);

// ---------------------------------------------------------------------------
// Expected contents.

AssertionResult EveryWord(const char* half, Words w, std::uint32_t (*expected)(std::size_t)) {
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (w[i] != expected(i)) {
            return AssertionFailure() << half << " word " << i << " is 0x" << std::hex << w[i]
                                      << ", expected 0x" << expected(i);
        }
    }
    return AssertionSuccess();
}

AssertionResult HalvesEqual(Words first, Words second) {
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (first[i] != second[i]) {
            return AssertionFailure() << "pair " << i << " differs: 0x" << std::hex << first[i]
                                      << " and 0x" << second[i];
        }
    }
    return AssertionSuccess();
}

AssertionResult AllAtMost16Bits(Words w) {
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (w[i] > 0xFFFFu) return AssertionFailure() << "word " << i << " above 0xFFFF";
    }
    return AssertionSuccess();
}

AssertionResult OneValueThroughout(Words w) {
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (w[i] != w[0]) return AssertionFailure() << "word " << i << " differs from word 0";
    }
    return AssertionSuccess();
}

// Random words: with a few hundred of them, all equal is a 2^-16-per-word
// event, so one value throughout means the words were not drawn per word.
AssertionResult RandomPerWord(Words first, Words second) {
    if (AssertionResult r = HalvesEqual(first, second); !r) return r;
    if (AssertionResult r = AllAtMost16Bits(first); !r) return r;
    if (first.size() > 16 && OneValueThroughout(first)) {
        return AssertionFailure() << "every word holds one value";
    }
    return AssertionSuccess();
}

template <std::uint32_t Even, std::uint32_t Odd>
AssertionResult Alternating(Words first, Words second) {
    auto value = [](std::size_t i) { return (i & 1) == 0 ? Even : Odd; };
    if (AssertionResult r = EveryWord("first half", first, value); !r) return r;
    return EveryWord("second half", second, value);
}

// The second half is never touched (its accesses are counted further down).
AssertionResult StuckAddrContents(Words first, Words) {
    return EveryWord("first half", first, [](std::size_t) { return 0xAu; });
}

AssertionResult LineSeqContents(Words first, Words second) {
    if (AssertionResult r = HalvesEqual(first, second); !r) return r;
    if (second[0] > 0xFFFFu) return AssertionFailure() << "base above 0xFFFF";
    for (std::size_t i = 0; i < second.size(); ++i) {
        if (second[i] != second[0] + i) return AssertionFailure() << "word " << i << " not base + i";
    }
    return AssertionSuccess();
}

// From zeros every word of both halves takes the same operations.
AssertionResult ArithContents(Words first, Words second) {
    if (AssertionResult r = HalvesEqual(first, second); !r) return r;
    return OneValueThroughout(first);
}

// q2 XOR q3: one value, and at most 0xFFFF since both operands are.
AssertionResult LogicContents(Words first, Words second) {
    if (AssertionResult r = ArithContents(first, second); !r) return r;
    return AllAtMost16Bits(first);
}

// ---------------------------------------------------------------------------
// The bodies, by command code.

struct BodyCase {
    const char* name;
    HardwareDetect::MemCommandCode code;
    unsigned long failure;  // the code for memory that does not hold its values
    // Contents left on sound memory. `fromAnyStart`: also when the halves
    // started equal but not zero (the operation tests work on what they find).
    AssertionResult (*contents)(Words first, Words second);
    bool fromAnyStart;
    // Every access to the words of the watched index, in order: R or W, the
    // half, and the byte offset when it is not 0.
    std::string accesses;
    // Draws from the pattern source: in a whole run, `fixed` + `perWord` x the
    // word count; with the flag cleared on entry, `beforeFlag`.
    struct {
        int fixed, perWord, beforeFlag;
    } draws;

    // The body the frame runs for `code`.
    MemTestBody Body() const { return LibraryMemTestBodies()[code]; }
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

std::string Repeat(const std::string& tokens, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " " : "") + tokens;
    return out;
}

using Code = HardwareDetect::MemCommandCode;

const std::string kOperationPass = "Rf Wf Rs Ws Rs Rf";
const std::string kCopyPass = "Ws Rs Wf Rs Rf";

const BodyCase kBodies[] = {
    {"StuckAddr", Code::MEM_CMD_STUCK_ADDR, 0x7004, StuckAddrContents, true, "Wf Rf", {0, 0, 0}},
    {"Random", Code::MEM_CMD_RANDOM, 0x7004, RandomPerWord, true, kCopyPass, {0, 1, 0}},
    {"ArithOperation", Code::MEM_CMD_ARITH_OPERATION, 0x700E, ArithContents, false,
     Repeat(kOperationPass, 4), {4, 0, 1}},
    {"LogicOperation", Code::MEM_CMD_LOGIC_OPERATION, 0x700E, LogicContents, false,
     Repeat(kOperationPass, 3), {3, 0, 1}},
    {"LineSeq", Code::MEM_CMD_LINE_SEQ, 0x7004, LineSeqContents, true, kCopyPass, {1, 0, 1}},
    {"SolidHighBits", Code::MEM_CMD_SOLID_HIGH_BITS, 0x700C, Alternating<0xFFFFFFFFu, 0u>, true,
     "Ws Wf Rs Rf", {0, 0, 0}},
    {"BlockSeq", Code::MEM_CMD_BLOCK_SEQ, 0x7010, Alternating<0u, 0u>, true, kCopyPass, {0, 0, 0}},
    {"Board", Code::MEM_CMD_BOARD, 0x700B, Alternating<0x55555555u, 0xAAAAAAAAu>, true,
     "Ws Wf Rs Rf", {0, 0, 0}},
    {"BitSpread", Code::MEM_CMD_BIT_SPREAD, 0x7012, Alternating<0x5u, 0xFFFFFFFAu>, true,
     "Wf Ws Rs Rf Ws Wf Rs Rf", {0, 0, 0}},
    {"BitFlip", Code::MEM_CMD_BIT_FLIP, 0x7011, Alternating<0x1u, 0xFFFFFFFEu>, true,
     Repeat("Wf Ws Rs Rf", 8), {0, 0, 0}},
    {"Bit1Walk", Code::MEM_CMD_BIT1_WALK, 0x700A, Alternating<0xFFFFFFFEu, 0xFFFFFFFEu>, true,
     Repeat(kCopyPass, 2), {0, 0, 0}},
    {"Bit0Walk", Code::MEM_CMD_BIT0_WALK, 0x7009, Alternating<0x1u, 0x1u>, true,
     Repeat(kCopyPass, 2), {0, 0, 0}},
    {"8BitRandom", Code::MEM_CMD_8BIT_RANDOM, 0x7013, RandomPerWord, true,
     "Wf Ws Ws+1 Ws+2 Ws+3 Rs Rf Ws Wf Wf+1 Wf+2 Wf+3 Rs Rf", {0, 2, 0}},
    {"16BitRandom", Code::MEM_CMD_16BIT_RANDOM, 0x7014, RandomPerWord, true,
     "Wf Ws Ws+2 Rs Rf Ws Wf Wf+2 Rs Rf", {0, 2, 0}},
};

const BodyCase& Case(const char* name) {
    for (const BodyCase& b : kBodies) {
        if (std::strcmp(b.name, name) == 0) return b;
    }
    throw std::invalid_argument(name);
}

// Two halves in one vector, as the frame lays them out.
struct Halves {
    explicit Halves(std::uint32_t n, std::uint32_t fill = 0) : count(n), words(2 * n, fill) {}
    std::uint32_t* first() { return words.data(); }
    std::uint32_t* second() { return words.data() + count; }
    Words firstWords() const { return Words(words.data(), count); }
    Words secondWords() const { return Words(words.data() + count, count); }
    std::uint32_t count;
    std::vector<std::uint32_t> words;
};

constexpr std::uint32_t kSmallCount = 301;  // odd, so the last word is even-indexed

class EveryBody : public testing::TestWithParam<BodyCase> {};

TEST_P(EveryBody, SoundMemoryPassesAndLeavesItsPattern) {
    const BodyCase& c = GetParam();
    // As the frame hands it over: all zero.
    Halves zero(kSmallCount);
    int flag = 1;
    ScriptDraws();
    EXPECT_EQ(c.Body()(zero.first(), zero.second(), kSmallCount, flag), 0u);
    EXPECT_TRUE(c.contents(zero.firstWords(), zero.secondWords()));
    EXPECT_EQ(g_draws.drawn, c.draws.fixed + c.draws.perWord * static_cast<int>(kSmallCount));
    EXPECT_EQ(flag, 1);

    // Equal halves that already hold a pattern.
    Halves used(kSmallCount);
    for (std::uint32_t i = 0; i < kSmallCount; ++i) {
        used.first()[i] = used.second()[i] = 0x9E3779B9u * (i + 1);
    }
    EXPECT_EQ(c.Body()(used.first(), used.second(), kSmallCount, flag), 0u);
    if (c.fromAnyStart) {
        EXPECT_TRUE(c.contents(used.firstWords(), used.secondWords()));
    } else {
        EXPECT_TRUE(HalvesEqual(used.firstWords(), used.secondWords()));
    }

    // One word per half.
    Halves one(1);
    EXPECT_EQ(c.Body()(one.first(), one.second(), 1, flag), 0u);
    EXPECT_TRUE(c.contents(one.firstWords(), one.secondWords()));
}

TEST_P(EveryBody, NullHalfGivesMallocFailedBeforeAnyAccess) {
    const BodyCase& c = GetParam();
    Halves h(8, 0x5A5A5A5Au);
    const std::vector<std::uint32_t> before = h.words;
    ScriptDraws();
    for (int flag : {0, 1}) {
        for (std::uint32_t count : {0u, 8u}) {
            EXPECT_EQ(c.Body()(nullptr, h.second(), count, flag), 0x7001u);
            EXPECT_EQ(c.Body()(h.first(), nullptr, count, flag), 0x7001u);
            EXPECT_EQ(c.Body()(nullptr, nullptr, count, flag), 0x7001u);
        }
    }
    EXPECT_EQ(h.words, before);
    EXPECT_EQ(g_draws.drawn, 0);
}

TEST_P(EveryBody, ClearedFlagOnEntryStopsBeforeAnyStore) {
    const BodyCase& c = GetParam();
    // Not zero, so that a store of zero would show too.
    Halves h(kSmallCount, 0x5A5A5A5Au);
    const std::vector<std::uint32_t> before = h.words;
    int flag = 0;
    ScriptDraws();
    EXPECT_EQ(c.Body()(h.first(), h.second(), kSmallCount, flag), 0x7015u);
    EXPECT_EQ(h.words, before);
    EXPECT_EQ(flag, 0);
    // The sequence test and the operation passes draw before the loop.
    EXPECT_EQ(g_draws.drawn, c.draws.beforeFlag);
}

TEST_P(EveryBody, ZeroCountReadsNoFlagAndTouchesNothing) {
    const BodyCase& c = GetParam();
    Halves h(4, 0x5A5A5A5Au);
    const std::vector<std::uint32_t> before = h.words;
    int flag = 0;
    ScriptDraws();
    EXPECT_EQ(c.Body()(h.first(), h.second(), 0, flag), 0u);
    EXPECT_EQ(h.words, before);
    EXPECT_EQ(g_draws.drawn, c.draws.fixed);
}

// Halves that overlap one word apart: a store to word i + 1 of the first half
// lands in word i of the second. The bodies that write one value everywhere
// cannot see it; the others find a pair that differs. The logic test is left
// out: a XOR operand of 0 (one draw in 65,536) hides the overlap from it.
TEST(TestBodies, OverlappingHalvesOneWordApart) {
    const struct {
        const char* body;
        unsigned long expected;
    } kCases[] = {
        {"StuckAddr", 0},         {"Random", 0x7004},        {"ArithOperation", 0x700E},
        {"LineSeq", 0x7004},      {"SolidHighBits", 0x700C}, {"BlockSeq", 0},
        {"Board", 0x700B},        {"BitSpread", 0x7012},     {"BitFlip", 0x7011},
        {"Bit1Walk", 0},          {"Bit0Walk", 0},           {"8BitRandom", 0x7013},
        {"16BitRandom", 0x7014},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        std::vector<std::uint32_t> words(kSmallCount + 1, 0);
        int flag = 1;
        EXPECT_EQ(Case(c.body).Body()(words.data(), words.data() + 1, kSmallCount, flag),
                  c.expected);
    }
}

// ---------------------------------------------------------------------------
// Scripted memory.

struct Access {
    std::uintptr_t address;
    bool write;
};

enum class ScriptKind { kLogOnly, kWeakByte, kClearFlag };

// What the trap's hooks share with the test thread, which is the only thread
// that touches it.
struct TrapState {
    std::uintptr_t pages[2] = {};
    std::size_t pageSize = 0;
    std::uintptr_t watchedWords[2] = {};  // the words of the watched index
    bool pending = false;
    Access access{};

    ScriptKind kind = ScriptKind::kLogOnly;
    // kWeakByte: stores that begin at `address`, from the `nth` on, leave that
    // byte inverted.
    // kClearFlag: the `nth` access to a watched word clears `*runFlag`.
    std::uintptr_t address = 0;
    int nth = 0;
    int* runFlag = nullptr;

    int weakStores = 0;
    bool flagCleared = false;
    int laterAccessesElsewhere = 0;  // accesses to other indices once cleared
    char log[1024] = {};
    std::size_t logLength = 0;
    int watchedAccesses = 0;
};

TrapState g_trap;

int WatchedPage(std::uintptr_t address) {
    for (int p = 0; p < 2; ++p) {
        if (address >= g_trap.pages[p] && address < g_trap.pages[p] + g_trap.pageSize) return p;
    }
    return -1;
}

void Append(const char* text) {
    for (; *text != '\0' && g_trap.logLength + 1 < sizeof g_trap.log; ++text) {
        g_trap.log[g_trap.logLength++] = *text;
    }
}

void LogAccess(const Access& a, int half) {
    char token[8] = {};
    int n = 0;
    if (g_trap.logLength != 0) token[n++] = ' ';
    token[n++] = a.write ? 'W' : 'R';
    token[n++] = half == 0 ? 'f' : 's';
    const std::uintptr_t offset = a.address - g_trap.watchedWords[half];
    if (offset != 0) {
        token[n++] = '+';
        token[n++] = static_cast<char>('0' + offset);
    }
    Append(token);
}

void RunScript(const Access& a) {
    int half = -1;
    for (int h = 0; h < 2; ++h) {
        if (a.address >= g_trap.watchedWords[h] && a.address < g_trap.watchedWords[h] + 4) half = h;
    }
    if (half < 0) {
        if (g_trap.flagCleared) ++g_trap.laterAccessesElsewhere;
        return;
    }
    LogAccess(a, half);
    ++g_trap.watchedAccesses;
    switch (g_trap.kind) {
        case ScriptKind::kLogOnly:
            break;
        case ScriptKind::kWeakByte:
            if (a.write && a.address == g_trap.address && ++g_trap.weakStores >= g_trap.nth) {
                auto* byte = reinterpret_cast<volatile std::uint8_t*>(a.address);
                *byte = static_cast<std::uint8_t>(~*byte);
            }
            break;
        case ScriptKind::kClearFlag:
            if (g_trap.watchedAccesses == g_trap.nth) {
                std::atomic_ref<int>(*g_trap.runFlag).store(0, std::memory_order_relaxed);
                g_trap.flagCleared = true;
            }
            break;
    }
}

bool OnFault(const test_support::AccessFault& fault) {
    const int page = WatchedPage(fault.address);
    // Not a watched access: a real fault.
    if (page < 0 || g_trap.pending) return false;
    g_trap.access = {fault.address, fault.write};
    g_trap.pending = true;
    test_support::SetPageAccess(reinterpret_cast<void*>(g_trap.pages[page]), g_trap.pageSize,
                                test_support::PageAccess::kReadWrite);
    return true;
}

bool OnStep() {
    if (!g_trap.pending) return false;
    g_trap.pending = false;
    RunScript(g_trap.access);
    test_support::SetPageAccess(
        reinterpret_cast<void*>(g_trap.pages[WatchedPage(g_trap.access.address)]),
        g_trap.pageSize, test_support::PageAccess::kNone);
    return true;
}

constexpr std::uint32_t kWatchedTail = 8;  // words of each half on its watched page

class ScriptedMemory {
public:
    ScriptedMemory() : page_(test_support::PageSize()) {
        watched_ = static_cast<std::uint32_t>(page_ / sizeof(std::uint32_t));
        count_ = watched_ + kWatchedTail;
        for (int h = 0; h < 2; ++h) {
            halves_[h] = reinterpret_cast<std::uint32_t*>(mappings_[h].data());
        }
    }
    ScriptedMemory(const ScriptedMemory&) = delete;
    ScriptedMemory& operator=(const ScriptedMemory&) = delete;

    std::uint32_t* first() { return halves_[0]; }
    std::uint32_t* second() { return halves_[1]; }
    std::uint32_t count() const { return count_; }
    std::uint32_t watched() const { return watched_; }  // the first word on the watched page
    std::uintptr_t WordAddress(int half, std::uint32_t index) const {
        return reinterpret_cast<std::uintptr_t>(halves_[half] + index);
    }

    // Runs the body with both watched pages closed and the script armed.
    unsigned long Run(MemTestBody body, ScriptKind kind, int& flag, std::uintptr_t address = 0,
                      int nth = 0) {
        g_trap = TrapState{};
        g_trap.pageSize = page_;
        for (int h = 0; h < 2; ++h) {
            g_trap.pages[h] = WordAddress(h, watched_);
            g_trap.watchedWords[h] = WordAddress(h, watched_);
        }
        g_trap.kind = kind;
        g_trap.address = address;
        g_trap.nth = nth;
        g_trap.runFlag = &flag;

        const test_support::AccessTrap trap(OnFault, OnStep);
        for (auto* half : halves_) {
            test_support::SetPageAccess(half + watched_, page_, test_support::PageAccess::kNone);
        }
        std::atomic_signal_fence(std::memory_order_seq_cst);

        const unsigned long result = body(first(), second(), count_, flag);

        std::atomic_signal_fence(std::memory_order_seq_cst);
        for (auto* half : halves_) {
            test_support::SetPageAccess(half + watched_, page_,
                                        test_support::PageAccess::kReadWrite);
        }
        return result;
    }

    static std::string Log() { return std::string(g_trap.log, g_trap.logLength); }

private:
    std::size_t page_;
    std::uint32_t watched_ = 0;
    std::uint32_t count_ = 0;
    test_support::Pages mappings_[2] = {test_support::Pages(2), test_support::Pages(2)};
    std::uint32_t* halves_[2] = {};
};

// The order of the stores and loads at one index: which half first, the
// load-back before the copy, the narrow pieces in address order, the passes.
// Every store of the run goes through the watched page, so a store kept in a
// register or merged away would be missing here.
TEST_P(EveryBody, AccessOrderAtOneIndex) {
    const BodyCase& c = GetParam();
    ScriptedMemory memory;
    int flag = 1;
    EXPECT_EQ(memory.Run(c.Body(), ScriptKind::kLogOnly, flag), 0u);
    EXPECT_EQ(ScriptedMemory::Log(), c.accesses);
}


int TokenCount(const std::string& tokens) {
    return tokens.empty() ? 0 : static_cast<int>(std::count(tokens.begin(), tokens.end(), ' ')) + 1;
}

// The flag is read before every index of every loop: cleared at any access
// of the watched index, in any pass, the body finishes that index at most and
// returns kMemCancelled without touching a later index.
TEST_P(EveryBody, FlagClearedAtAnyAccessStopsBeforeTheNextIndex) {
    const BodyCase& c = GetParam();
    const int accesses = TokenCount(c.accesses);
    for (int nth = 1; nth <= accesses; ++nth) {
        SCOPED_TRACE("cleared at access " + std::to_string(nth));
        ScriptedMemory memory;
        int flag = 1;
        EXPECT_EQ(memory.Run(c.Body(), ScriptKind::kClearFlag, flag, 0, nth), 0x7015u);
        EXPECT_TRUE(g_trap.flagCleared);
        EXPECT_EQ(g_trap.laterAccessesElsewhere, 0);
        EXPECT_TRUE(c.accesses.starts_with(ScriptedMemory::Log())) << ScriptedMemory::Log();
        ASSERT_FALSE(HasFailure());
    }
}

INSTANTIATE_TEST_SUITE_P(ByCommandCode, EveryBody, testing::ValuesIn(kBodies),
                         [](const testing::TestParamInfo<BodyCase>& info) {
                             return std::string(info.param.name);
                         });

// A byte of one word that does not take the value stored: a store that
// begins at that byte leaves it inverted, from the store given on.
struct WeakByteCase {
    const char* body;
    int half;                  // 0 first, 1 second
    std::uintptr_t byte;       // offset in the word of the watched index
    int fromStore;
    unsigned long expected;
    int accessesUntilReturn;   // at the watched index; -1: not checked
};

AssertionResult RunWeakByte(const WeakByteCase& c) {
    ScriptedMemory memory;
    int flag = 1;
    const unsigned long result =
        memory.Run(Case(c.body).Body(), ScriptKind::kWeakByte, flag,
                   memory.WordAddress(c.half, memory.watched()) + c.byte, c.fromStore);
    if (result != c.expected) {
        return AssertionFailure() << "returned 0x" << std::hex << result << ", expected 0x"
                                  << c.expected << "; accesses: " << ScriptedMemory::Log();
    }
    if (g_trap.weakStores < c.fromStore && c.expected != 0) {
        return AssertionFailure() << "the weak byte was stored " << g_trap.weakStores << " times";
    }
    const int seen = TokenCount(ScriptedMemory::Log());
    if (c.accessesUntilReturn >= 0 && seen != c.accessesUntilReturn) {
        return AssertionFailure() << seen << " accesses, expected " << c.accessesUntilReturn
                                  << ": " << ScriptedMemory::Log();
    }
    return AssertionSuccess();
}

// In the first half every body sees the fault: the stuck-address test checks
// the word against its constant, all others find the pair unequal.
TEST(TestBodies, WeakByteInTheFirstHalfFailsEveryBody) {
    for (const BodyCase& b : kBodies) {
        EXPECT_TRUE(RunWeakByte({b.name, 0, 0, 1, b.failure, -1})) << b.name;
    }
}

// In the second half it splits the bodies: those that copy the value read
// back from the second half into the first keep the pair equal and pass; those
// that store the computed value into both halves, or change both words in
// place, fail. The stuck-address test never looks at the second half.
TEST(TestBodies, WeakByteInTheSecondHalf) {
    const WeakByteCase kCases[] = {
        {"StuckAddr", 1, 0, 1, 0, 2},  // Wf Rf: the first half only
        {"Random", 1, 0, 1, 0, 5},
        {"ArithOperation", 1, 0, 1, 0x700E, 6},
        {"LogicOperation", 1, 0, 1, 0x700E, 6},
        {"LineSeq", 1, 0, 1, 0, 5},
        {"SolidHighBits", 1, 0, 1, 0x700C, 4},
        {"BlockSeq", 1, 0, 1, 0, 5},
        {"Board", 1, 0, 1, 0x700B, 4},
        {"BitSpread", 1, 0, 1, 0x7012, 4},
        {"BitFlip", 1, 0, 1, 0x7011, 4},
        {"Bit1Walk", 1, 0, 1, 0, 10},
        {"Bit0Walk", 1, 0, 1, 0, 10},
        {"8BitRandom", 1, 0, 1, 0x7013, 7},
        {"16BitRandom", 1, 0, 1, 0x7014, 5},
    };
    for (const auto& c : kCases) EXPECT_TRUE(RunWeakByte(c)) << c.body;
}

// Every narrow store is a store of its own: a weak byte lane fails the test in
// the pass that writes that half narrowly (the second half in pass 0, the
// first in pass 1), which ends it there.
TEST(TestBodies, WeakNarrowLane) {
    const WeakByteCase kCases[] = {
        {"8BitRandom", 1, 0, 1, 0x7013, 7},  {"8BitRandom", 1, 1, 1, 0x7013, 7},
        {"8BitRandom", 1, 2, 1, 0x7013, 7},  {"8BitRandom", 1, 3, 1, 0x7013, 7},
        {"8BitRandom", 0, 1, 1, 0x7013, 14}, {"8BitRandom", 0, 3, 1, 0x7013, 14},
        {"16BitRandom", 1, 0, 1, 0x7014, 5}, {"16BitRandom", 1, 2, 1, 0x7014, 5},
        {"16BitRandom", 0, 2, 1, 0x7014, 10},
    };
    for (const auto& c : kCases) {
        EXPECT_TRUE(RunWeakByte(c)) << c.body << " half " << c.half << " byte " << c.byte;
    }
}

// A fault that shows only in a later pass ends the body in that pass: the
// accesses stop after that pass's comparison of the word.
TEST(TestBodies, FaultInALaterPassEndsThatPass) {
    const WeakByteCase kCases[] = {
        {"BitFlip", 1, 0, 2, 0x7011, 8},           // pass 2 of 8
        {"BitFlip", 0, 0, 8, 0x7011, 32},          // the last pass
        {"ArithOperation", 1, 0, 2, 0x700E, 12},   // the subtract pass; no multiply, no divide
        {"ArithOperation", 0, 0, 4, 0x700E, 24},   // the divide pass
        {"LogicOperation", 1, 0, 3, 0x700E, 18},   // the XOR pass
        {"BitSpread", 0, 0, 2, 0x7012, 8},
        {"Bit0Walk", 0, 0, 2, 0x7009, 10},
        {"Bit1Walk", 0, 0, 2, 0x700A, 10},
    };
    for (const auto& c : kCases) EXPECT_TRUE(RunWeakByte(c)) << c.body << " store " << c.fromStore;
}

// ---------------------------------------------------------------------------
// Operation passes and the operation tests.

// One pass of op on the given operand, through the library's pass templates.
unsigned long MemOperationPass(MemOperation op, std::uint32_t operand, std::uint32_t* first,
                               std::uint32_t* second, std::uint32_t count, int& runFlag) {
    using enum MemOperation;
    switch (op) {
        case kAdd: return OperationPass<kAdd>(operand, first, second, count, runFlag);
        case kSub: return OperationPass<kSub>(operand, first, second, count, runFlag);
        case kMul: return OperationPass<kMul>(operand, first, second, count, runFlag);
        case kDiv: return OperationPass<kDiv>(operand, first, second, count, runFlag);
        case kAnd: return OperationPass<kAnd>(operand, first, second, count, runFlag);
        case kOr: return OperationPass<kOr>(operand, first, second, count, runFlag);
        case kXor: return OperationPass<kXor>(operand, first, second, count, runFlag);
    }
    ADD_FAILURE() << "no such operation";
    return 0;
}

TEST(MemOperationPass, AppliesTheOperationToEveryWordOfBothHalves) {
    const struct {
        MemOperation op;
        std::uint32_t word, operand, expected;
    } kCases[] = {
        {MemOperation::kAdd, 0xFFFFFFFFu, 2, 1},
        {MemOperation::kAdd, 7, 0, 7},
        {MemOperation::kSub, 1, 2, 0xFFFFFFFFu},
        {MemOperation::kMul, 0x12345678u, 0x10000u, 0x56780000u},
        {MemOperation::kMul, 0x12345678u, 0, 0},
        {MemOperation::kDiv, 100, 7, 14},
        {MemOperation::kDiv, 100, 0, 100},  // divides by 1
        {MemOperation::kDiv, 0xFFFFFFFFu, 0xFFFFu, 0x10001u},
        {MemOperation::kAnd, 0xFFFFF0F0u, 0xFF00u, 0xF000u},
        {MemOperation::kOr, 0x8000F0F0u, 0x0F00u, 0x8000FFF0u},
        {MemOperation::kXor, 0x0001FFFFu, 0x00FFu, 0x0001FF00u},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(c.op) << " word 0x"
                                        << std::hex << c.word << " operand 0x" << c.operand);
        Halves h(33, c.word);
        int flag = 1;
        EXPECT_EQ(MemOperationPass(c.op, c.operand, h.first(), h.second(), 33, flag), 0u);
        EXPECT_EQ(h.words, std::vector<std::uint32_t>(66, c.expected));
    }
}

// The passes compare after they operate, so a pair that differs when a pass
// starts fails it unless the operation makes both words alike.
TEST(MemOperationPass, ADifferenceFailsUnlessTheOperationErasesIt) {
    const struct {
        MemOperation op;
        std::uint32_t operand, firstWord, secondWord;
        unsigned long expected;
    } kCases[] = {
        {MemOperation::kAdd, 0xFFFF, 1, 2, 0x7004},
        {MemOperation::kSub, 3, 1, 2, 0x7004},
        {MemOperation::kXor, 0xFFFF, 1, 2, 0x7004},
        {MemOperation::kDiv, 0, 1, 2, 0x7004},
        {MemOperation::kDiv, 3, 1, 2, 0},
        {MemOperation::kMul, 0, 1, 2, 0},
        {MemOperation::kMul, 2, 0x80000000u, 0, 0},
        {MemOperation::kAnd, 0xFFFF, 0x10001u, 1, 0},
        {MemOperation::kAnd, 1, 1, 3, 0},
        {MemOperation::kAnd, 2, 1, 3, 0x7004},
        {MemOperation::kOr, 1, 0, 1, 0},
        {MemOperation::kOr, 0, 0, 1, 0x7004},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(c.op) << " operand 0x"
                                        << std::hex << c.operand);
        Halves h(16);
        h.first()[9] = c.firstWord;
        h.second()[9] = c.secondWord;
        int flag = 1;
        EXPECT_EQ(MemOperationPass(c.op, c.operand, h.first(), h.second(), 16, flag), c.expected);
    }
}

TEST(MemOperationPass, NullHalfOrClearedFlagChangesNothing) {
    Halves h(8, 5);
    int flag = 0;
    EXPECT_EQ(MemOperationPass(MemOperation::kAdd, 1, h.first(), h.second(), 8, flag), 0x7015u);
    flag = 1;
    EXPECT_EQ(MemOperationPass(MemOperation::kAdd, 1, nullptr, h.second(), 8, flag), 0x7001u);
    EXPECT_EQ(MemOperationPass(MemOperation::kAdd, 1, h.first(), nullptr, 8, flag), 0x7001u);
    EXPECT_EQ(h.words, std::vector<std::uint32_t>(16, 5));
}

// The operation tests start on what the halves hold. Any difference survives
// the first addition, whatever its operand; a difference in the upper 16 bits
// never survives the first AND, whose operand has none.
TEST(TestBodies, OperationTestsOnHalvesThatAlreadyDiffer) {
    const struct {
        const char* body;
        std::uint32_t difference;
        unsigned long expected;
    } kCases[] = {
        {"ArithOperation", 0x1u, 0x700E},
        {"ArithOperation", 0x80000000u, 0x700E},
        {"LogicOperation", 0x80000000u, 0},
        {"LogicOperation", 0xFFFF0000u, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        Halves h(kSmallCount);
        h.second()[kSmallCount - 1] = c.difference;
        int flag = 1;
        EXPECT_EQ(Case(c.body).Body()(h.first(), h.second(), kSmallCount, flag), c.expected);
    }
}

// ---------------------------------------------------------------------------
// Bodies fed with values of the test's own.

std::vector<std::uint32_t> Repeated(std::uint32_t value, std::size_t n) {
    return std::vector<std::uint32_t>(n, value);
}

TEST(TestBodies, ArithmeticTestLeavesItsFourOperations) {
    // ((q1 - q2) x q3) / q4 modulo 2^32, a divisor of 0 dividing by 1.
    const struct {
        std::uint32_t q1, q2, q3, q4, expected;
    } kCases[] = {
        {5, 7, 3, 2, 0x7FFFFFFDu},
        {0xFFFF, 1, 0xFFFF, 0, 0xFFFD0002u},
        {2, 1, 0xFFFF, 3, 0x5555u},
        {10, 3, 0, 9, 0},
        {0, 0, 0xFFFF, 0xFFFF, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.q1 << " " << c.q2 << " " << c.q3 << " " << c.q4);
        Halves h(kSmallCount);
        int flag = 1;
        ScriptDraws({c.q1, c.q2, c.q3, c.q4});
        EXPECT_EQ(Case("ArithOperation").Body()(h.first(), h.second(), kSmallCount, flag), 0u);
        EXPECT_EQ(h.words, Repeated(c.expected, 2 * kSmallCount));
    }
}

TEST(TestBodies, LogicTestLeavesOrOperandXorXorOperand) {
    const struct {
        std::uint32_t q1, q2, q3, expected;
    } kCases[] = {
        {0xFFFF, 0x00F0, 0x0FF0, 0x0F00},
        {0, 0xFFFF, 0x0001, 0xFFFE},
        {0x1234, 0, 0, 0},
    };
    for (const auto& c : kCases) {
        Halves h(kSmallCount);
        int flag = 1;
        ScriptDraws({c.q1, c.q2, c.q3});
        EXPECT_EQ(Case("LogicOperation").Body()(h.first(), h.second(), kSmallCount, flag), 0u);
        EXPECT_EQ(h.words, Repeated(c.expected, 2 * kSmallCount));
    }
}

TEST(TestBodies, LineSequenceCountsUpFromItsBase) {
    for (const std::uint32_t base : {0u, 0xFFFFu}) {
        Halves h(kSmallCount);
        int flag = 1;
        ScriptDraws({base});
        EXPECT_EQ(Case("LineSeq").Body()(h.first(), h.second(), kSmallCount, flag), 0u);
        for (std::uint32_t i = 0; i < kSmallCount; ++i) {
            ASSERT_EQ(h.first()[i], base + i);
            ASSERT_EQ(h.second()[i], base + i);
        }
    }
}

// Each word gets its own draw, in index order; the narrow tests draw anew
// for pass 1 and leave its values. The values are wider than the pattern
// source's 16 bits so that every piece of the narrow copy carries something.
TEST(TestBodies, RandomTestsStoreEachDrawInItsWord) {
    const struct {
        const char* body;
        int passes;
    } kCases[] = {{"Random", 1}, {"8BitRandom", 2}, {"16BitRandom", 2}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        std::vector<std::uint32_t> values;
        for (std::uint32_t n = 0; n < c.passes * kSmallCount; ++n) {
            values.push_back(0x9E3779B9u * (n + 1));
        }
        const std::vector<std::uint32_t> last(values.end() - kSmallCount, values.end());
        Halves h(kSmallCount);
        int flag = 1;
        ScriptDraws(values);
        EXPECT_EQ(Case(c.body).Body()(h.first(), h.second(), kSmallCount, flag), 0u);
        EXPECT_EQ(std::vector<std::uint32_t>(h.first(), h.first() + kSmallCount), last);
        EXPECT_EQ(std::vector<std::uint32_t>(h.second(), h.second() + kSmallCount), last);
    }
}

// The per-word random tests draw their values a batch ahead, so a flag
// cleared while a batch is drawn is cleared in the middle of one word: the
// one whose flag reading started the batch. That word is finished with the
// value drawn for it, and no later word is touched: the stop comes within one
// word, wherever in a batch the clear falls, and the values that were drawn
// but not used are dropped.
TEST(TestBodies, FlagClearedWhileDrawingStopsWithinOneWord) {
    constexpr std::uint32_t kFill = 0x5A5A5A5Au;
    // Past the fourth batch, whatever the batch size, so that every clear
    // below falls within the halves.
    constexpr std::uint32_t kCount = 4 * kMemRandomBatch + 1;
    const std::uint32_t kClearAt[] = {0, 1, kMemRandomBatch - 1, kMemRandomBatch,
                                      kMemRandomBatch + 1, 3 * kMemRandomBatch + 7};
    for (const char* body : {"Random", "8BitRandom", "16BitRandom"}) {
        for (const std::uint32_t clearAt : kClearAt) {
            SCOPED_TRACE(testing::Message() << body << ", cleared in draw " << clearAt);
            std::vector<std::uint32_t> values;
            for (std::uint32_t n = 0; n < kCount; ++n) values.push_back(0x9E3779B9u * (n + 1));
            Halves h(kCount, kFill);
            int flag = 1;
            ScriptDraws(values);
            g_draws.flagToClear = &flag;
            g_draws.clearAt = static_cast<int>(clearAt);
            EXPECT_EQ(Case(body).Body()(h.first(), h.second(), kCount, flag), 0x7015u);

            // The word under way: the first of the batch the clear fell in.
            const std::uint32_t underWay = clearAt - clearAt % kMemRandomBatch;
            for (std::uint32_t i = 0; i < kCount; ++i) {
                const std::uint32_t expected = i <= underWay ? values[i] : kFill;
                ASSERT_EQ(h.first()[i], expected) << "first half word " << i;
                ASSERT_EQ(h.second()[i], expected) << "second half word " << i;
            }
            EXPECT_LE(g_draws.drawn, static_cast<int>(underWay + kMemRandomBatch));
        }
    }
}

// A body that ends in a pass draws nothing for the passes it does not run.
TEST(TestBodies, NoDrawsAfterTheFailingPass) {
    const struct {
        WeakByteCase fault;
        // Passes that drew: one operand each for the operation tests, one
        // value per word each for the narrow tests.
        int passesDrawn;
    } kCases[] = {
        {{"ArithOperation", 1, 0, 1, 0x700E, 6}, 1},
        {{"ArithOperation", 1, 0, 2, 0x700E, 12}, 2},
        {{"LogicOperation", 1, 0, 3, 0x700E, 18}, 3},
        {{"8BitRandom", 1, 0, 1, 0x7013, 7}, 1},
        {{"8BitRandom", 0, 1, 1, 0x7013, 14}, 2},
        {{"16BitRandom", 1, 0, 1, 0x7014, 5}, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.fault.body);
        const bool perWord = Case(c.fault.body).draws.perWord != 0;
        ScriptDraws();
        EXPECT_TRUE(RunWeakByte(c.fault));
        const int count = static_cast<int>(ScriptedMemory().count());
        EXPECT_EQ(g_draws.drawn, perWord ? c.passesDrawn * count : c.passesDrawn);
    }
}

}  // namespace
}  // namespace hwselftest
