// SPDX-License-Identifier: Apache-2.0
// CMemFaultDetect: every test run allocates the 2 MiB test buffer, zero-fills
// it, hands its two halves to one test body and releases it again, so no
// buffer is held between runs and every run starts on zeros.
//
// The zero fill is the run's first write pass over the buffer, so it is done
// store by store through a volatile pointer. A memset would not do: the
// compiler knows malloc followed by memset to zero as calloc and merges the
// two, and calloc may hand out the fresh zero pages of the system untouched,
// so the buffer would never be written before a test body reads it, and a
// host that makes malloc fail would never be asked.
#include <atomic>
#include <cstdlib>

#include "hwselftest.h"
#include "result_codes.h"
#include "test_bodies.h"

namespace HardwareDetect {

namespace {

constexpr std::uint32_t kTestBufferBytes = hwselftest::kMemTestBufferBytes;
static_assert(kTestBufferBytes % sizeof(std::uint32_t) == 0);

// The fill's unit of store: eight bytes (two 32-bit stores in i386 code),
// declared to alias the buffer's 32-bit words.
using FillUnit = std::uint64_t __attribute__((may_alias));
static_assert(kTestBufferBytes % sizeof(FillUnit) == 0);

// One pass of volatile stores, eight bytes each, unrolled: each store is
// made, in order, and none can be merged into the allocation or dropped.
// Word stores, one loop branch each, ran at about four bytes a cycle, and
// the fill comes before every one of a check's runs.
void ZeroFill(std::uint32_t* buffer, std::uint32_t bytes) {
    volatile FillUnit* const units = reinterpret_cast<FillUnit*>(buffer);
    const std::uint32_t count = bytes / sizeof(FillUnit);
#pragma GCC unroll 4
    for (std::uint32_t i = 0; i < count; ++i) units[i] = 0;
}

constexpr hwselftest::MemTestBodies kLibraryBodies = {
#define HWSELFTEST_MEM_TEST_BODY(CODE, Name, item) hwselftest::MemTest##Name,
    HWSELFTEST_MEM_TESTS(HWSELFTEST_MEM_TEST_BODY)
#undef HWSELFTEST_MEM_TEST_BODY
};

// Read at every run, so that a unit test's stand-ins hold from its next run
// on; atomic, since runs on different objects may be on different threads.
std::atomic<const hwselftest::MemTestBodies*> bodiesInUse{&kLibraryBodies};

}  // namespace

}  // namespace HardwareDetect

namespace hwselftest {

const MemTestBodies& LibraryMemTestBodies() {
    return HardwareDetect::kLibraryBodies;
}

void ReplaceMemTestBodies(const MemTestBodies* bodies) {
    HardwareDetect::bodiesInUse.store(bodies != nullptr ? bodies : &HardwareDetect::kLibraryBodies,
                                      std::memory_order_relaxed);
}

}  // namespace hwselftest

namespace HardwareDetect {

CMemFaultDetect::CMemFaultDetect()
    : m_pBuffer(nullptr), m_bInitialized(0), m_dwBufferSize(0), m_nReserved(1) {}

CMemFaultDetect::CMemFaultDetect(const CMemFaultDetect& other) = default;
CMemFaultDetect& CMemFaultDetect::operator=(const CMemFaultDetect& other) = default;
CMemFaultDetect::~CMemFaultDetect() {}

CMemFaultDetect* CMemFaultDetect::GetInstance() {
    static CMemFaultDetect instance;
    return &instance;
}

int CMemFaultDetect::_InitDevice() {
    if (m_bInitialized) return 1;
    m_dwBufferSize = kTestBufferBytes;
    m_pBuffer = static_cast<std::uint32_t*>(std::malloc(m_dwBufferSize));
    if (m_pBuffer == nullptr) return 0;
    ZeroFill(m_pBuffer, m_dwBufferSize);
    m_bInitialized = 1;
    return 1;
}

void CMemFaultDetect::_UnInitDevice() {
    m_vecWstr.clear();
    if (m_pBuffer != nullptr) {
        std::free(m_pBuffer);
        m_pBuffer = nullptr;
        m_bInitialized = 0;
    }
}

unsigned long CMemFaultDetect::_CallMemMain(MemCommandCode code, int& runFlag) {
    if (!_InitDevice()) return hwselftest::kMemMallocFailed;
    // The buffer goes back even when a body's draw throws: otherwise the
    // object would keep it, and the next run would reuse it unzeroed.
    struct Release {
        CMemFaultDetect* self;
        ~Release() { self->_UnInitDevice(); }
    } release{this};
    return _SwitchMemCmdCode(code, runFlag);
}

unsigned long CMemFaultDetect::_SwitchMemCmdCode(MemCommandCode code, int& runFlag) {
    const unsigned index = static_cast<unsigned>(code);
    if (index >= hwselftest::kMemTestCount) return hwselftest::kMemUnknownCommand;
    const std::uint32_t words = m_dwBufferSize >> 3;
    // Without a buffer both halves are null, which every body reports as
    // kMemMallocFailed; offsetting a null pointer would be undefined.
    std::uint32_t* const first = m_pBuffer;
    std::uint32_t* const second = m_pBuffer != nullptr ? m_pBuffer + words : nullptr;
    return (*bodiesInUse.load(std::memory_order_relaxed))[index](first, second, words, runFlag);
}

#define HWSELFTEST_MEM_TEST_METHOD(CODE, Name, item)                              \
    unsigned long CMemFaultDetect::Check##Name(std::string& message, int& runFlag) { \
        const unsigned long result = _CallMemMain(MEM_CMD_##CODE, runFlag);      \
        message = hwselftest::GetMemoryMsgToken(result);                         \
        return result;                                                           \
    }

HWSELFTEST_MEM_TESTS(HWSELFTEST_MEM_TEST_METHOD)

#undef HWSELFTEST_MEM_TEST_METHOD

}  // namespace HardwareDetect
