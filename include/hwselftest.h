// SPDX-License-Identifier: Apache-2.0
// hwselftest: hardware self-test library for x86 PCs.
//
// Two checks, each reachable two ways:
//   - CPUCheck() / MemCheck() run a fixed sequence of tests and return a
//     compact JSON check report (see docs/api.md for its exact form).
//   - HardwareDetect::CCpuTest and HardwareDetect::CMemFaultDetect run one
//     test at a time: each method returns a result code (0 = passed) and
//     leaves one message token such as "{CPU_MSG_SUCCESS}" in the string the
//     caller passes.
//
// Threading contract for hosts:
//   - CPUCheck and every CCpuTest method may run on any number of threads.
//   - MemCheck may be called from several threads; the calls run one after
//     the other (a process-wide lock), never on the buffer at the same time.
//   - One CMemFaultDetect object runs one test at a time, and all users of
//     GetInstance() share one object, so a host must not overlap MemCheck
//     with its own calls of the memory test methods on that instance.
//   - Check8BitRandom and Check16BitRandom share process-wide scratch words:
//     never run two of them at once, not even on different objects.
//   - The run flag is the one value that may change under a running memory
//     test: clear it from another thread and the test ends with 0x7015.
#ifndef HWSELFTEST_H
#define HWSELFTEST_H

#include <cstdint>
#include <string>
#include <vector>

// HWSELFTEST_STATIC: the code is linked in statically (the project's own
// unit tests do this), so nothing is imported from a DLL.
#if defined(_WIN32)
#  if defined(HWSELFTEST_BUILDING)
#    define HWSELFTEST_API __declspec(dllexport)
#  elif defined(HWSELFTEST_STATIC)
#    define HWSELFTEST_API
#  else
#    define HWSELFTEST_API __declspec(dllimport)
#  endif
#else
#  define HWSELFTEST_API __attribute__((visibility("default")))
#endif

// Runs the CPU instruction-set check and returns its report.
extern "C" HWSELFTEST_API std::string CPUCheck();
// Runs the memory check (nine pattern tests) and returns its report.
extern "C" HWSELFTEST_API std::string MemCheck();

namespace HardwareDetect {

// The library's own access to private members; not part of the API.
class CMemFaultDetectAccess;

// The memory tests; the value is the command code a test method passes.
enum MemCommandCode {
    MEM_CMD_STUCK_ADDR = 0,
    MEM_CMD_RANDOM = 1,
    MEM_CMD_ARITH_OPERATION = 2,
    MEM_CMD_LOGIC_OPERATION = 3,
    MEM_CMD_LINE_SEQ = 4,
    MEM_CMD_SOLID_HIGH_BITS = 5,
    MEM_CMD_BLOCK_SEQ = 6,
    MEM_CMD_BOARD = 7,
    MEM_CMD_BIT_SPREAD = 8,
    MEM_CMD_BIT_FLIP = 9,
    MEM_CMD_BIT1_WALK = 10,
    MEM_CMD_BIT0_WALK = 11,
    MEM_CMD_8BIT_RANDOM = 12,
    MEM_CMD_16BIT_RANDOM = 13,
};

// SIMD extension tests. Stateless: every object behaves the same, and every
// method may run on several threads at once.
class HWSELFTEST_API CCpuTest {
public:
    CCpuTest();
    ~CCpuTest();
    CCpuTest& operator=(const CCpuTest& other);

    static CCpuTest* GetInstance();

    // CPUID leaf 1 probes, queried afresh on every call.
    bool IsSupportSSE();
    bool IsSupportSSE2();
    bool IsSupportSSE3();
    bool IsSupportSSSE3();
    bool IsSupportSSE41();
    bool IsSupportSSE42();

    // Each returns 0 when the extension works and leaves one
    // "{CPU_MSG_...}" token in message.
    unsigned long TestSSE(std::string& message);
    unsigned long TestSSE2(std::string& message);
    unsigned long TestSSE3(std::string& message);
    unsigned long TestSSSE3(std::string& message);
    unsigned long TestSSE41(std::string& message);
    unsigned long TestSSE42(std::string& message);

private:
    int TestSSE_Load();
    int TestSSE_Set();
    int TestSSE_Store();

    unsigned long TestSSSE3_AbsoluteValue();
    unsigned long TestSSSE3_Arithmetic();
    unsigned long TestSSSE3_DotProductCalc();

    unsigned long TestSSE41_Arithmetic();
    unsigned long TestSSE41_BitCompare();
    unsigned long TestSSE41_Bit_Conversion();
    unsigned long TestSSE41_BitwiseComparison();
    unsigned long TestSSE41_Blend();
    unsigned long TestSSE41_DotProduct();
    unsigned long TestSSE41_ExtractBit();
    unsigned long TestSSE41_InsertBit();
    unsigned long TestSSE41_MinMax();

    unsigned long TestSSE42_BitCompare();
    unsigned long TestSSE42_CalculateBit();
    unsigned long TestSSE42_CRC();
};

// Memory pattern tests over a 2 MiB heap buffer that each run allocates,
// zero-fills and releases. Each test method returns 0 when the memory held
// every expected value and leaves one "{MEMORY_MSG_...}" token in message.
// runFlag is read before every word; clear it to stop the test (0x7015).
class HWSELFTEST_API CMemFaultDetect {
public:
    CMemFaultDetect();
    CMemFaultDetect(const CMemFaultDetect& other);
    CMemFaultDetect& operator=(const CMemFaultDetect& other);
    virtual ~CMemFaultDetect();

    static CMemFaultDetect* GetInstance();

    unsigned long CheckStuckAddr(std::string& message, int& runFlag);
    unsigned long CheckRandom(std::string& message, int& runFlag);
    unsigned long CheckArithOperation(std::string& message, int& runFlag);
    unsigned long CheckLogicOperation(std::string& message, int& runFlag);
    unsigned long CheckLineSeq(std::string& message, int& runFlag);
    unsigned long CheckSolidHighBits(std::string& message, int& runFlag);
    unsigned long CheckBlockSeq(std::string& message, int& runFlag);
    unsigned long CheckBoard(std::string& message, int& runFlag);
    unsigned long CheckBitSpread(std::string& message, int& runFlag);
    unsigned long CheckBitFlip(std::string& message, int& runFlag);
    unsigned long CheckBit1Walk(std::string& message, int& runFlag);
    unsigned long CheckBit0Walk(std::string& message, int& runFlag);
    unsigned long Check8BitRandom(std::string& message, int& runFlag);
    unsigned long Check16BitRandom(std::string& message, int& runFlag);

private:
    friend class CMemFaultDetectAccess;

    unsigned long _CallMemMain(MemCommandCode code, int& runFlag);
    unsigned long _SwitchMemCmdCode(MemCommandCode code, int& runFlag);
    int _InitDevice();
    void _UnInitDevice();

    std::uint32_t* m_pBuffer;
    std::vector<std::wstring> m_vecWstr;
    std::wstring m_wstr;
    int m_bInitialized;
    std::uint32_t m_dwBufferSize;
    int m_nReserved;
};

}  // namespace HardwareDetect

#endif  // HWSELFTEST_H
