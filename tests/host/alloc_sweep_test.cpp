// SPDX-License-Identifier: Apache-2.0
// Every heap request of a call refused in turn.
//
// For each call below the test first counts the heap requests the call makes
// and notes their sizes, then runs it again once for every request n: with
// the nth request refused alone, and with the nth and all later ones refused.
// Whatever n is, the call must end with one of its documented results:
//   - the 2 MiB test buffer refused: the memory test's 0x7001, in the report
//     of MemCheck as the last, false item;
//   - any other request refused: std::bad_alloc from the C++ interface, the
//     out-of-memory value and an emptied buffer from the C interface;
// then hold no more memory than before the call, and the same call with
// memory back must give its normal result. A crash ends the test binary.
//
// The binary links the library's archive and installs a random source of its
// own, whose seeds come from a counter instead of a random device: a device
// read costs from one to some seventy microseconds, and a memory check that
// ran to its end for each of its requests would take minutes. The device
// reads make no heap request, so the requests counted are the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/random_source_scope.h"
#include "common/refusing_heap.h"
#include "common/report_text.h"
#include "hwselftest.h"
#include "memory/pattern.h"
#include "hwselftest_c.h"

namespace hwselftest::testing {
namespace {

// Any seeds do: the buffer is sound, so every test passes.
void CountedSeeds(std::uint32_t* seeds, std::uint32_t n) {
    static std::uint32_t next = 1;
    for (std::uint32_t k = 0; k < n; ++k) seeds[k] = next++;
}
const MemRandomSource kCheapSource = {CountedSeeds, MemRandomValuesFromSeeds};

constexpr std::size_t kBufferBytes = 0x200000;
constexpr unsigned long kMallocFailed = 0x7001;
const char kMallocFailedToken[] = "{MEMORY_MSG_MALLOC_FAILED}";

// What a call gave, kept without allocating while requests are refused and
// turned into text afterwards.
struct Result {
    bool badAlloc = false;
    std::string text;  // a C++ report or token, moved in
    long value = 0;    // a C check's length, a test's code
    char buffer[HWSELFTEST_REPORT_MAX] = {};
};

using Call = void (*)(Result&);

std::string CodeAndToken(unsigned long code, const std::string& token) {
    return std::to_string(code) + " " + token;
}

const char kBadAlloc[] = "std::bad_alloc";
const std::string kCheckOutOfMemory =
    "error " + std::to_string(HWSELFTEST_CHECK_OUT_OF_MEMORY) + " ''";
const std::string kTestOutOfMemory = CodeAndToken(HWSELFTEST_TEST_OUT_OF_MEMORY, "");

std::string CppReport(const Result& r) { return r.badAlloc ? kBadAlloc : r.text; }
std::string CppTest(const Result& r) {
    return r.badAlloc ? kBadAlloc : CodeAndToken(static_cast<unsigned long>(r.value), r.text);
}
std::string CReport(const Result& r) {
    if (r.value < 0) return "error " + std::to_string(r.value) + " '" + r.buffer + "'";
    return std::string(r.buffer) +
           (r.value == static_cast<long>(std::strlen(r.buffer)) ? "" : " (wrong length)");
}
std::string CTest(const Result& r) {
    return CodeAndToken(static_cast<unsigned long>(r.value), r.buffer);
}

// MemCheck's report when the buffer of its kth test (1 for the first) is refused.
std::string MemCheckBufferRefused(std::size_t k) {
    static const char* const kItems[] = {
        "{CHECKITEM_MEM_STRUCKADDR}",     "{CHECKITEM_MEM_LINESEQ}",
        "{CHECKITEM_MEM_BLOCKSEQ}",       "{CHECKITEM_MEM_BIT0WALK}",
        "{CHECKITEM_MEM_RANDOM}",         "{CHECKITEM_MEM_BOARD}",
        "{CHECKITEM_MEM_ARITHOPERATION}", "{CHECKITEM_MEM_LOGICOPERATION}",
        "{CHECKITEM_MEM_BITFLIP}",
    };
    ReportItems items;
    for (std::size_t i = 0; i < k; ++i) items.emplace_back(kItems[i], i + 1 < k);
    return MemReportText(false, kMallocFailed, items);
}
std::string NoBufferTest(std::size_t) { return CodeAndToken(kMallocFailed, kMallocFailedToken); }

void StartC(Result& r) { std::strcpy(r.buffer, "stale"); }

struct SweptCall {
    const char* name;
    Call call;
    std::string (*describe)(const Result&);
    std::string outOfMemory;                     // any request but the buffer refused
    std::string (*noBuffer)(std::size_t k);      // the kth buffer refused; null: no buffer
};

const SweptCall kCalls[] = {
    {"CPUCheck",
     [](Result& r) {
         try {
             r.text = CPUCheck();
         } catch (const std::bad_alloc&) {
             r.badAlloc = true;
         }
     },
     CppReport, kBadAlloc, nullptr},
    {"MemCheck",
     [](Result& r) {
         try {
             r.text = MemCheck();
         } catch (const std::bad_alloc&) {
             r.badAlloc = true;
         }
     },
     CppReport, kBadAlloc, MemCheckBufferRefused},
    {"TestSSE2",
     [](Result& r) {
         try {
             r.value = static_cast<long>(HardwareDetect::CCpuTest::GetInstance()->TestSSE2(r.text));
         } catch (const std::bad_alloc&) {
             r.badAlloc = true;
         }
     },
     CppTest, kBadAlloc, nullptr},
    {"CheckBoard",
     [](Result& r) {
         int run = 1;
         try {
             r.value = static_cast<long>(
                 HardwareDetect::CMemFaultDetect::GetInstance()->CheckBoard(r.text, run));
         } catch (const std::bad_alloc&) {
             r.badAlloc = true;
         }
     },
     CppTest, kBadAlloc, NoBufferTest},
    {"hwselftest_cpu_check",
     [](Result& r) {
         StartC(r);
         r.value = hwselftest_cpu_check(r.buffer, sizeof r.buffer);
     },
     CReport, kCheckOutOfMemory, nullptr},
    {"hwselftest_mem_check",
     [](Result& r) {
         StartC(r);
         r.value = hwselftest_mem_check(r.buffer, sizeof r.buffer);
     },
     CReport, kCheckOutOfMemory, MemCheckBufferRefused},
    {"hwselftest_cpu_test",
     [](Result& r) {
         StartC(r);
         r.value = static_cast<long>(
             hwselftest_cpu_test(HWSELFTEST_CPU_SSE42, r.buffer, HWSELFTEST_TOKEN_MAX));
     },
     CTest, kTestOutOfMemory, nullptr},
    {"hwselftest_mem_test",
     [](Result& r) {
         StartC(r);
         int run = 1;
         r.value = static_cast<long>(hwselftest_mem_test(HWSELFTEST_MEM_CMD_STUCK_ADDR, &run,
                                                         r.buffer, HWSELFTEST_TOKEN_MAX));
     },
     CTest, kTestOutOfMemory, NoBufferTest},
};

void PrintTo(const SweptCall& swept, std::ostream* out) { *out << swept.name; }

std::string RunOnce(const SweptCall& swept) {
    Result r;
    swept.call(r);
    return swept.describe(r);
}

class EveryRequestRefused : public ::testing::TestWithParam<SweptCall> {};

TEST_P(EveryRequestRefused, GivesADocumentedResultAndLeaksNothing) {
    const SweptCall& swept = GetParam();
    test_support::RandomSourceScope cheap(kCheapSource);
    const std::string normal = RunOnce(swept);  // also makes the instances

    Result counted;
    HeapCount();
    swept.call(counted);
    HeapPassAll();
    EXPECT_EQ(swept.describe(counted), normal);
    const std::size_t count = HeapRequests();
    ASSERT_GT(count, 0u);
    ASSERT_LE(count, kHeapSizesKept);
    std::vector<std::size_t> sizes;
    for (std::size_t n = 1; n <= count; ++n) sizes.push_back(HeapRequestSize(n));

    for (const bool andLater : {false, true}) {
        std::size_t buffers = 0;
        for (std::size_t n = 1; n <= count; ++n) {
            const bool buffer = sizes[n - 1] == kBufferBytes;
            if (buffer) ++buffers;
            // Refused alone, the buffer ends the call with 0x7001; with every
            // later request refused too, the result's own text cannot be made.
            const std::string expected =
                buffer && swept.noBuffer && !andLater ? swept.noBuffer(buffers) : swept.outOfMemory;
            // The result's text is kept in a fixed array, and the result goes
            // before the bytes still held are summed.
            static char described[2 * HWSELFTEST_REPORT_MAX];
            std::size_t refused = 0;
            {
                Result r;
                HeapRefuse(n, andLater);
                swept.call(r);
                HeapPassAll();
                refused = HeapRefused();
                const std::string text = swept.describe(r);
                std::snprintf(described, sizeof described, "%s", text.c_str());
            }
            const std::size_t held = HeapHeldBytes();
            SCOPED_TRACE(std::string(swept.name) + ": request " + std::to_string(n) + " of " +
                         std::to_string(count) + " (" + std::to_string(sizes[n - 1]) +
                         " bytes) refused" + (andLater ? " with every later one" : " alone"));
            EXPECT_GE(refused, 1u);
            EXPECT_EQ(described, expected);
            EXPECT_EQ(held, 0u) << "bytes the call left allocated";
            EXPECT_EQ(RunOnce(swept), normal) << "the next call";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, EveryRequestRefused, ::testing::ValuesIn(kCalls),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hwselftest::testing
