// SPDX-License-Identifier: Apache-2.0
/* Memory that runs out under the C interface, seen from a C host (glibc).
 *
 * This program defines malloc and calloc itself. The dynamic linker binds
 * the shared library's calls of both (operator new's among them) to these
 * definitions, which pass every request on to glibc's allocator unless a
 * case below asks them to refuse some:
 *   - the 2 MiB test buffer: the library reports it as 0x7001, as always;
 *   - one request of the size of a report's text: the report's std::string
 *     cannot be made, std::bad_alloc is thrown inside, and the boundary must
 *     turn it into HWSELFTEST_CHECK_OUT_OF_MEMORY;
 *   - everything: a test's message token cannot be made, and the boundary
 *     must give HWSELFTEST_TEST_OUT_OF_MEMORY.
 * An exception that crossed into this C program would end it. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "hwselftest_c.h"
#include "c_expect.h"

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);

enum { kBufferBytes = 0x200000 };

static int refuseBuffer;       /* refuse every 2 MiB request */
static size_t refuseOnceSize;  /* refuse the next request of this size */
static int refuseAll;          /* refuse every request */
static int refused;            /* requests refused so far */

static int Refuse(size_t bytes) {
    if (refuseAll || (refuseBuffer && bytes == kBufferBytes)) {
        ++refused;
        return 1;
    }
    if (refuseOnceSize != 0 && bytes == refuseOnceSize) {
        refuseOnceSize = 0;
        ++refused;
        return 1;
    }
    return 0;
}

void* malloc(size_t size) { return Refuse(size) ? NULL : __libc_malloc(size); }

void* calloc(size_t count, size_t size) {
    if (count != 0 && size > (size_t)-1 / count) return NULL;
    return Refuse(count * size) ? NULL : __libc_calloc(count, size);
}

static void Reset(void) {
    refuseBuffer = refuseAll = refused = 0;
    refuseOnceSize = 0;
}


/* MemCheck's report when the first test buffer cannot be allocated. */
static const char kMallocFailedReport[] =
    "{\"class\":\"MemCheck\",\"className\":\"\xC4\xDA\xB4\xE6\xBC\xEC\xB2\xE2\","
    "\"checkResult\":false,\"errorCode\":28673,\"checkItems\":["
    "{\"itemName\":\"{CHECKITEM_MEM_STRUCKADDR}\",\"itemValue\":false}]}";

static void TestBufferRefused(void) {
    char report[HWSELFTEST_REPORT_MAX];
    char token[HWSELFTEST_TOKEN_MAX];
    int runFlag = 1;
    long length;
    unsigned long code;

    Reset();
    refuseBuffer = 1;
    length = hwselftest_mem_check(report, sizeof report);
    code = hwselftest_mem_test(HWSELFTEST_MEM_CMD_BIT_FLIP, &runFlag, token, sizeof token);
    Reset();
    EXPECT(length == (long)strlen(kMallocFailedReport), "memory check gave %ld", length);
    EXPECT(strcmp(report, kMallocFailedReport) == 0, "memory check report %s", report);
    EXPECT(code == 0x7001, "memory test gave 0x%lX", code);
    EXPECT(strcmp(token, "{MEMORY_MSG_MALLOC_FAILED}") == 0, "memory test token %s", token);
}

static void TestReportStringRefused(void) {
    char report[HWSELFTEST_REPORT_MAX];
    long length, failed;

    /* The report's string is made from the serialised text: one request of
     * the text's length and its NUL. */
    Reset();
    length = hwselftest_cpu_check(NULL, 0);
    EXPECT(length > 0, "CPU check gave %ld", length);
    refuseOnceSize = (size_t)length + 1;
    strcpy(report, "stale");
    failed = hwselftest_cpu_check(report, sizeof report);
    EXPECT(refused == 1, "%d requests of %ld bytes refused", refused, length + 1);
    Reset();
    EXPECT(failed == HWSELFTEST_CHECK_OUT_OF_MEMORY, "CPU check gave %ld", failed);
    EXPECT(report[0] == '\0', "CPU check left \"%s\"", report);
    EXPECT(hwselftest_cpu_check(report, sizeof report) == length, "CPU check after the failure");

    /* The memory check, on its short way: the buffer is refused first. */
    refuseBuffer = 1;
    refuseOnceSize = strlen(kMallocFailedReport) + 1;
    strcpy(report, "stale");
    failed = hwselftest_mem_check(report, sizeof report);
    EXPECT(refused == 2, "%d requests refused", refused);
    Reset();
    EXPECT(failed == HWSELFTEST_CHECK_OUT_OF_MEMORY, "memory check gave %ld", failed);
    EXPECT(report[0] == '\0', "memory check left \"%s\"", report);
}

static void TestTokenRefused(void) {
    char token[HWSELFTEST_TOKEN_MAX];
    int runFlag = 1;
    unsigned long cpu, mem;

    Reset();
    strcpy(token, "stale");
    refuseAll = 1;
    cpu = hwselftest_cpu_test(HWSELFTEST_CPU_SSE, token, sizeof token);
    Reset();
    EXPECT(cpu == HWSELFTEST_TEST_OUT_OF_MEMORY, "CPU test gave 0x%lX", cpu);
    EXPECT(token[0] == '\0', "CPU test left \"%s\"", token);

    strcpy(token, "stale");
    refuseAll = 1;
    mem = hwselftest_mem_test(HWSELFTEST_MEM_CMD_STUCK_ADDR, &runFlag, token, sizeof token);
    Reset();
    EXPECT(mem == HWSELFTEST_TEST_OUT_OF_MEMORY, "memory test gave 0x%lX", mem);
    EXPECT(token[0] == '\0', "memory test left \"%s\"", token);

    /* With memory back, the same shared object runs the test. */
    mem = hwselftest_mem_test(HWSELFTEST_MEM_CMD_STUCK_ADDR, &runFlag, token, sizeof token);
    EXPECT(mem == 0 && strcmp(token, "{MEMORY_MSG_SUCCESS}") == 0,
           "memory test afterwards gave 0x%lX %s", mem, token);
}

int main(void) {
    TestBufferRefused();
    TestReportStringRefused();
    TestTokenRefused();
    return EXPECT_SUMMARY();
}
