// SPDX-License-Identifier: Apache-2.0
// The C interface: each function calls the C++ interface and turns what it
// gives into bytes in the caller's buffer and a plain number. Every exception
// stops here, at the boundary, and becomes an error value: a C or foreign
// host has no way to catch it, and unwinding into its frames would end the
// process. The C++ interface itself still lets exceptions through.
#include "hwselftest_c.h"

#include <cstring>
#include <exception>
#include <new>
#include <string>

#if defined(__GLIBCXX__) && !defined(_WIN32)
#include <cxxabi.h>
#define HWSELFTEST_FORCED_UNWIND 1
#endif

#include "hwselftest.h"
#include "cpu/cpu_tests.h"
#include "memory/mem_tests.h"

namespace {

using HardwareDetect::CCpuTest;
using HardwareDetect::CMemFaultDetect;

// The C command numbers are the MemCommandCode values.
#define HWSELFTEST_SAME_COMMAND(CODE, Name, item) \
    static_assert(HWSELFTEST_MEM_CMD_##CODE == HardwareDetect::MEM_CMD_##CODE);
HWSELFTEST_MEM_TESTS(HWSELFTEST_SAME_COMMAND)
#undef HWSELFTEST_SAME_COMMAND
static_assert(hwselftest::kMemTestCount == HWSELFTEST_MEM_CMD_16BIT_RANDOM + 1);

// The extension numbers index the CPU tests, HWSELFTEST_CPU_SSE first.
static_assert(HWSELFTEST_CPU_SSE == 0 &&
              hwselftest::kCpuTestCount == HWSELFTEST_CPU_SSE42 + 1);

// snprintf's rule: at most size bytes, the text cut to fit and always
// terminated; nothing at all for size 0.
void CopyOut(const std::string& text, char* buffer, std::size_t size) {
    if (size == 0) return;
    const std::size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

void ClearOut(char* buffer, std::size_t size) {
    if (buffer != nullptr && size != 0) buffer[0] = '\0';
}

// Runs a check and copies its report, or gives the check's error value.
template <typename Check>
long CheckToBuffer(Check check, char* buffer, std::size_t size) {
    if (buffer == nullptr && size != 0) return HWSELFTEST_CHECK_INVALID_ARGUMENT;
    try {
        const std::string report = check();
        CopyOut(report, buffer, size);
        return static_cast<long>(report.size());
#if defined(HWSELFTEST_FORCED_UNWIND)
    } catch (abi::__forced_unwind&) {
        throw;  // a cancelled thread must go on unwinding
#endif
    } catch (const std::bad_alloc&) {
        ClearOut(buffer, size);
        return HWSELFTEST_CHECK_OUT_OF_MEMORY;
    } catch (...) {
        ClearOut(buffer, size);
        return HWSELFTEST_CHECK_INTERNAL_ERROR;
    }
}

// Runs one test method, copies its token, or gives the tests' error value.
template <typename Test>
unsigned long TestToBuffer(Test test, char* token, std::size_t size) {
    if (token == nullptr && size != 0) return HWSELFTEST_TEST_INVALID_ARGUMENT;
    try {
        std::string message;
        const unsigned long code = test(message);
        CopyOut(message, token, size);
        return code;
#if defined(HWSELFTEST_FORCED_UNWIND)
    } catch (abi::__forced_unwind&) {
        throw;
#endif
    } catch (const std::bad_alloc&) {
        ClearOut(token, size);
        return HWSELFTEST_TEST_OUT_OF_MEMORY;
    } catch (...) {
        ClearOut(token, size);
        return HWSELFTEST_TEST_INTERNAL_ERROR;
    }
}

}  // namespace

extern "C" {

HWSELFTEST_C_API long HWSELFTEST_C_CALL hwselftest_cpu_check(char* buffer, size_t size) {
    return CheckToBuffer([] { return CPUCheck(); }, buffer, size);
}

HWSELFTEST_C_API long HWSELFTEST_C_CALL hwselftest_mem_check(char* buffer, size_t size) {
    return CheckToBuffer([] { return MemCheck(); }, buffer, size);
}

HWSELFTEST_C_API unsigned long HWSELFTEST_C_CALL hwselftest_cpu_test(int extension, char* token,
                                                                     size_t size) {
    if (extension < HWSELFTEST_CPU_SSE || extension > HWSELFTEST_CPU_SSE42) {
        ClearOut(token, size);
        return HWSELFTEST_TEST_INVALID_ARGUMENT;
    }
    const auto method = hwselftest::kCpuTests[extension].run;
    return TestToBuffer(
        [method](std::string& message) { return (CCpuTest::GetInstance()->*method)(message); },
        token, size);
}

HWSELFTEST_C_API unsigned long HWSELFTEST_C_CALL hwselftest_mem_test(int command, int* run_flag,
                                                                     char* token, size_t size) {
    if (command < HWSELFTEST_MEM_CMD_STUCK_ADDR || command > HWSELFTEST_MEM_CMD_16BIT_RANDOM ||
        run_flag == nullptr) {
        ClearOut(token, size);
        return HWSELFTEST_TEST_INVALID_ARGUMENT;
    }
    const hwselftest::MemTestMethod method = hwselftest::kMemTests[command].run;
    return TestToBuffer(
        [method, run_flag](std::string& message) {
            return (CMemFaultDetect::GetInstance()->*method)(message, *run_flag);
        },
        token, size);
}

}  // extern "C"
