// SPDX-License-Identifier: Apache-2.0
/* The C interface as a C host sees it: compiled as C11, linked with the C
 * compiler against the shared library, no C++ runtime of its own.
 *
 * The reports are checked byte for byte against reports this program builds
 * itself from the single tests: it asks CPUID which extensions there are,
 * runs each test through hwselftest_cpu_test (or, for the memory check, its
 * steps through hwselftest_mem_test, all but the costly random one) and
 * writes down the report the walk must give, with the item names, member
 * order and GBK "className" bytes of the report format. Then the copying
 * rules (snprintf's), the invalid arguments and a cleared run flag. */
#include <cpuid.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "hwselftest_c.h"
#include "c_expect.h"


/* --- Expected reports --------------------------------------------------- */

typedef struct {
    char bytes[2 * HWSELFTEST_REPORT_MAX];
    size_t length;
} Text;

static void Append(Text* text, const char* part) {
    const size_t n = strlen(part);
    if (text->length + n >= sizeof text->bytes) return; /* cannot happen; caught by the compare */
    memcpy(text->bytes + text->length, part, n + 1);
    text->length += n;
}

/* The walk's report once the steps that ran are known: codes[i] is the
 * result of the step named items[i]; the last of the count steps ends it. */
static void ExpectedReport(Text* text, const char* cls, const char* gbkName,
                           const char* const* items, const unsigned long* codes, int count) {
    char number[16];
    const unsigned long last = count > 0 ? codes[count - 1] : 0;
    int i;
    text->length = 0;
    text->bytes[0] = '\0';
    Append(text, "{\"class\":\"");
    Append(text, cls);
    Append(text, "\",\"className\":\"");
    Append(text, gbkName);
    Append(text, "\",\"checkResult\":");
    Append(text, last == 0 ? "true" : "false");
    snprintf(number, sizeof number, "%lu", last);
    Append(text, ",\"errorCode\":");
    Append(text, number);
    Append(text, ",\"checkItems\":[");
    for (i = 0; i < count; ++i) {
        if (i != 0) Append(text, ",");
        Append(text, "{\"itemName\":\"");
        Append(text, items[i]);
        Append(text, "\",\"itemValue\":");
        Append(text, codes[i] == 0 ? "true}" : "false}");
    }
    Append(text, "]}");
}

static void ExpectSameReport(const char* what, const Text* expected, const char* report,
                             long length) {
    EXPECT(length == (long)expected->length, "%s: length %ld, expected %lu", what, length,
           (unsigned long)expected->length);
    EXPECT(length > 0 && length < HWSELFTEST_REPORT_MAX, "%s: length %ld outside the bound %d",
           what, length, HWSELFTEST_REPORT_MAX);
    EXPECT(memcmp(report, expected->bytes, expected->length + 1) == 0,
           "%s:\n  got      %s\n  expected %s", what, report, expected->bytes);
}

static const char* const kCpuItems[] = {
    "{CHECKITEM_CPU_SSE}",   "{CHECKITEM_CPU_SSE2}",   "{CHECKITEM_CPU_SSE3}",
    "{CHECKITEM_CPU_SSSE3}", "{CHECKITEM_CPU_SSE4_1}", "{CHECKITEM_CPU_SSE4_2}",
};

/* CPUID leaf 1: the register (0 EDX, 1 ECX) and bit of each extension. */
static const struct {
    int ecx;
    unsigned mask;
} kCpuBits[] = {
    {0, 1u << 25}, {0, 1u << 26}, {1, 1u << 0}, {1, 1u << 9}, {1, 1u << 19}, {1, 1u << 20},
};

static void TestCpuReport(void) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const char* items[6];
    unsigned long codes[6];
    int count = 0;
    int extension;
    char token[HWSELFTEST_TOKEN_MAX];
    char report[HWSELFTEST_REPORT_MAX];
    Text expected;
    long length;

    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) ecx = edx = 0;
    for (extension = HWSELFTEST_CPU_SSE; extension <= HWSELFTEST_CPU_SSE42; ++extension) {
        const unsigned reg = kCpuBits[extension].ecx ? ecx : edx;
        if ((reg & kCpuBits[extension].mask) == 0) continue;
        codes[count] = hwselftest_cpu_test(extension, token, sizeof token);
        EXPECT(codes[count] != 0 || strcmp(token, "{CPU_MSG_SUCCESS}") == 0,
               "extension %d passed with token %s", extension, token);
        EXPECT(strncmp(token, "{CPU_MSG_", 9) == 0, "extension %d: token %s", extension, token);
        items[count] = kCpuItems[extension];
        if (codes[count++] != 0) break;
    }
    ExpectedReport(&expected, "CPUCheck", "CPU\xBC\xEC\xB2\xE9", items, codes, count);
    length = hwselftest_cpu_check(report, sizeof report);
    ExpectSameReport("CPU report", &expected, report, length);
}

/* The memory check runs once: its random step alone takes what some 260,000
 * reads of the random device take, seconds to tens of seconds on a real
 * device (ctest preloads a test device on Linux). The other steps run again
 * singly; the random step's result is the one the report gives, its error
 * code if its item is the failed last one. */
static unsigned long RandomStepResult(const char* report) {
    const char* code = strstr(report, "\"errorCode\":");
    if (strstr(report, "{\"itemName\":\"{CHECKITEM_MEM_RANDOM}\",\"itemValue\":true}") != NULL)
        return 0;
    return code != NULL ? strtoul(code + strlen("\"errorCode\":"), NULL, 10) : 0xFFFFFFFFul;
}

static void TestMemReport(void) {
    static const int kSteps[] = {
        HWSELFTEST_MEM_CMD_STUCK_ADDR, HWSELFTEST_MEM_CMD_LINE_SEQ,
        HWSELFTEST_MEM_CMD_BLOCK_SEQ,  HWSELFTEST_MEM_CMD_BIT0_WALK,
        HWSELFTEST_MEM_CMD_RANDOM,     HWSELFTEST_MEM_CMD_BOARD,
        HWSELFTEST_MEM_CMD_ARITH_OPERATION, HWSELFTEST_MEM_CMD_LOGIC_OPERATION,
        HWSELFTEST_MEM_CMD_BIT_FLIP,
    };
    static const char* const kItems[] = {
        "{CHECKITEM_MEM_STRUCKADDR}",     "{CHECKITEM_MEM_LINESEQ}",
        "{CHECKITEM_MEM_BLOCKSEQ}",       "{CHECKITEM_MEM_BIT0WALK}",
        "{CHECKITEM_MEM_RANDOM}",         "{CHECKITEM_MEM_BOARD}",
        "{CHECKITEM_MEM_ARITHOPERATION}", "{CHECKITEM_MEM_LOGICOPERATION}",
        "{CHECKITEM_MEM_BITFLIP}",
    };
    unsigned long codes[9];
    int count = 0;
    int runFlag = 1;
    char token[HWSELFTEST_TOKEN_MAX];
    char report[HWSELFTEST_REPORT_MAX];
    Text expected;
    long length;

    length = hwselftest_mem_check(report, sizeof report);
    while (count < 9) {
        if (kSteps[count] == HWSELFTEST_MEM_CMD_RANDOM) {
            codes[count] = RandomStepResult(report);
        } else {
            codes[count] = hwselftest_mem_test(kSteps[count], &runFlag, token, sizeof token);
            EXPECT(codes[count] != 0 || strcmp(token, "{MEMORY_MSG_SUCCESS}") == 0,
                   "command %d passed with token %s", kSteps[count], token);
        }
        if (codes[count++] != 0) break;
    }
    ExpectedReport(&expected, "MemCheck", "\xC4\xDA\xB4\xE6\xBC\xEC\xB2\xE2", kItems, codes,
                   count);
    ExpectSameReport("memory report", &expected, report, length);
}

/* --- Copying like snprintf --------------------------------------------- */

/* One text-producing call, returning its result (a length or a code). */
typedef long (*Call)(char* buffer, size_t size);

static long CpuCheckCall(char* buffer, size_t size) { return hwselftest_cpu_check(buffer, size); }

static long SseTokenCall(char* buffer, size_t size) {
    return (long)hwselftest_cpu_test(HWSELFTEST_CPU_SSE, buffer, size);
}

static long CancelledTokenCall(char* buffer, size_t size) {
    int runFlag = 0;
    return (long)hwselftest_mem_test(HWSELFTEST_MEM_CMD_BOARD, &runFlag, buffer, size);
}

static void TestCopyRules(const char* what, Call call) {
    enum { kSentinel = '#' };
    char full[HWSELFTEST_REPORT_MAX];
    char buffer[HWSELFTEST_REPORT_MAX + 8];
    const long result = call(full, sizeof full);
    const size_t length = strlen(full);
    const size_t sizes[] = {0, 1, 2, length / 2, length, length + 1, sizeof full};
    size_t s;

    EXPECT(length > 2, "%s: text \"%s\" too short to cut", what, full);
    EXPECT(call(NULL, 0) == result, "%s: NULL buffer of size 0", what);
    for (s = 0; s < sizeof sizes / sizeof sizes[0]; ++s) {
        const size_t size = sizes[s];
        const size_t kept = size == 0 ? 0 : (length < size ? length : size - 1);
        size_t i, untouched = 0;
        memset(buffer, kSentinel, sizeof buffer);
        EXPECT(call(buffer, size) == result, "%s, size %lu: result differs from the full call's",
               what, (unsigned long)size);
        EXPECT(size == 0 || (memcmp(buffer, full, kept) == 0 && buffer[kept] == '\0'),
               "%s, size %lu: not the first %lu bytes and a NUL", what, (unsigned long)size,
               (unsigned long)kept);
        for (i = size; i < sizeof buffer; ++i) untouched += buffer[i] == kSentinel;
        EXPECT(untouched == sizeof buffer - size, "%s, size %lu: wrote past size", what,
               (unsigned long)size);
    }
}

/* --- Invalid arguments and the run flag --------------------------------- */

static void TestInvalidArguments(void) {
    static const int kBadExtensions[] = {-1, HWSELFTEST_CPU_SSE42 + 1, INT_MIN, INT_MAX};
    static const int kBadCommands[] = {-1, HWSELFTEST_MEM_CMD_16BIT_RANDOM + 1, INT_MIN, INT_MAX};
    char token[HWSELFTEST_TOKEN_MAX];
    int runFlag = 1;
    size_t i;

    for (i = 0; i < sizeof kBadExtensions / sizeof kBadExtensions[0]; ++i) {
        strcpy(token, "stale");
        EXPECT(hwselftest_cpu_test(kBadExtensions[i], token, sizeof token) ==
                   HWSELFTEST_TEST_INVALID_ARGUMENT,
               "extension %d", kBadExtensions[i]);
        EXPECT(token[0] == '\0', "extension %d left token \"%s\"", kBadExtensions[i], token);
    }
    for (i = 0; i < sizeof kBadCommands / sizeof kBadCommands[0]; ++i) {
        strcpy(token, "stale");
        EXPECT(hwselftest_mem_test(kBadCommands[i], &runFlag, token, sizeof token) ==
                   HWSELFTEST_TEST_INVALID_ARGUMENT,
               "command %d", kBadCommands[i]);
        EXPECT(token[0] == '\0', "command %d left token \"%s\"", kBadCommands[i], token);
    }
    strcpy(token, "stale");
    EXPECT(hwselftest_mem_test(HWSELFTEST_MEM_CMD_STUCK_ADDR, NULL, token, sizeof token) ==
               HWSELFTEST_TEST_INVALID_ARGUMENT,
           "NULL run flag");
    EXPECT(token[0] == '\0', "NULL run flag left token \"%s\"", token);

    EXPECT(hwselftest_cpu_test(HWSELFTEST_CPU_SSE, NULL, 8) == HWSELFTEST_TEST_INVALID_ARGUMENT,
           "CPU test, NULL token of size 8");
    EXPECT(hwselftest_mem_test(HWSELFTEST_MEM_CMD_STUCK_ADDR, &runFlag, NULL, 8) ==
               HWSELFTEST_TEST_INVALID_ARGUMENT,
           "memory test, NULL token of size 8");
    EXPECT(hwselftest_cpu_check(NULL, 8) == HWSELFTEST_CHECK_INVALID_ARGUMENT,
           "CPU check, NULL buffer of size 8");
    EXPECT(hwselftest_mem_check(NULL, 8) == HWSELFTEST_CHECK_INVALID_ARGUMENT,
           "memory check, NULL buffer of size 8");
    EXPECT(runFlag == 1, "the run flag was written");
}

static void TestClearedRunFlag(void) {
    int command;
    for (command = HWSELFTEST_MEM_CMD_STUCK_ADDR; command <= HWSELFTEST_MEM_CMD_16BIT_RANDOM;
         ++command) {
        char token[HWSELFTEST_TOKEN_MAX] = "stale";
        int runFlag = 0;
        EXPECT(hwselftest_mem_test(command, &runFlag, token, sizeof token) == 0x7015,
               "command %d", command);
        EXPECT(strcmp(token, "{MEMORY_MSG_CANCLE_FAILED}") == 0, "command %d: token %s", command,
               token);
        EXPECT(runFlag == 0, "command %d wrote the run flag", command);
    }
}

int main(void) {
    TestCpuReport();
    TestMemReport();
    TestCopyRules("CPU report", CpuCheckCall);
    TestCopyRules("SSE token", SseTokenCall);
    TestCopyRules("cancelled token", CancelledTokenCall);
    TestInvalidArguments();
    TestClearedRunFlag();
    return EXPECT_SUMMARY();
}
