// CMemFaultDetect: every test run allocates the 2 MiB test buffer, zero-fills
// it, hands its two halves to one test body and releases it again, so no
// buffer is held between runs and every run starts on zeros.
//
// The zero fill is the run's first write pass over the buffer, so it is done
// word by word through a volatile pointer. A memset would not do: the
// compiler knows malloc followed by memset to zero as calloc and merges the
// two, and calloc may hand out the fresh zero pages of the system untouched,
// so the buffer would never be written before a test body reads it, and a
// host that makes malloc fail would never be asked.
#include <cstdlib>

#include "hwselftest.h"
#include "result_codes.h"
#include "test_bodies.h"

namespace HardwareDetect {

namespace {

constexpr std::uint32_t kTestBufferBytes = 0x200000;
static_assert(kTestBufferBytes % sizeof(std::uint32_t) == 0);

// One pass of volatile word stores: each store is made, in order, and none
// can be merged into the allocation or dropped.
void ZeroFill(std::uint32_t* buffer, std::uint32_t bytes) {
    volatile std::uint32_t* const words = buffer;
    const std::uint32_t count = bytes / sizeof(std::uint32_t);
    for (std::uint32_t i = 0; i < count; ++i) words[i] = 0;
}

// Indexed by command code.
constexpr hwselftest::MemTestBody kTestBodies[] = {
    hwselftest::MemTestStuckAddr,      // MEM_CMD_STUCK_ADDR
    hwselftest::MemTestRandom,         // MEM_CMD_RANDOM
    hwselftest::MemTestArithOperation, // MEM_CMD_ARITH_OPERATION
    hwselftest::MemTestLogicOperation, // MEM_CMD_LOGIC_OPERATION
    hwselftest::MemTestLineSeq,        // MEM_CMD_LINE_SEQ
    hwselftest::MemTestSolidHighBits,  // MEM_CMD_SOLID_HIGH_BITS
    hwselftest::MemTestBlockSeq,       // MEM_CMD_BLOCK_SEQ
    hwselftest::MemTestBoard,          // MEM_CMD_BOARD
    hwselftest::MemTestBitSpread,      // MEM_CMD_BIT_SPREAD
    hwselftest::MemTestBitFlip,        // MEM_CMD_BIT_FLIP
    hwselftest::MemTestBit1Walk,       // MEM_CMD_BIT1_WALK
    hwselftest::MemTestBit0Walk,       // MEM_CMD_BIT0_WALK
    hwselftest::MemTest8BitRandom,     // MEM_CMD_8BIT_RANDOM
    hwselftest::MemTest16BitRandom,    // MEM_CMD_16BIT_RANDOM
};
constexpr unsigned kCommandCount = sizeof kTestBodies / sizeof kTestBodies[0];
static_assert(kCommandCount == MEM_CMD_16BIT_RANDOM + 1);

}  // namespace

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
    if (index >= kCommandCount) return hwselftest::kMemUnknownCommand;
    const std::uint32_t words = m_dwBufferSize >> 3;
    // Without a buffer both halves are null, which every body reports as
    // kMemMallocFailed; offsetting a null pointer would be undefined.
    std::uint32_t* const first = m_pBuffer;
    std::uint32_t* const second = m_pBuffer != nullptr ? m_pBuffer + words : nullptr;
    return kTestBodies[index](first, second, words, runFlag);
}

#define HWSELFTEST_MEM_TEST_METHOD(Method, Code)                             \
    unsigned long CMemFaultDetect::Method(std::string& message, int& runFlag) { \
        const unsigned long result = _CallMemMain(Code, runFlag);            \
        message = hwselftest::GetMemoryMsgToken(result);                     \
        return result;                                                       \
    }

HWSELFTEST_MEM_TEST_METHOD(CheckStuckAddr, MEM_CMD_STUCK_ADDR)
HWSELFTEST_MEM_TEST_METHOD(CheckRandom, MEM_CMD_RANDOM)
HWSELFTEST_MEM_TEST_METHOD(CheckArithOperation, MEM_CMD_ARITH_OPERATION)
HWSELFTEST_MEM_TEST_METHOD(CheckLogicOperation, MEM_CMD_LOGIC_OPERATION)
HWSELFTEST_MEM_TEST_METHOD(CheckLineSeq, MEM_CMD_LINE_SEQ)
HWSELFTEST_MEM_TEST_METHOD(CheckSolidHighBits, MEM_CMD_SOLID_HIGH_BITS)
HWSELFTEST_MEM_TEST_METHOD(CheckBlockSeq, MEM_CMD_BLOCK_SEQ)
HWSELFTEST_MEM_TEST_METHOD(CheckBoard, MEM_CMD_BOARD)
HWSELFTEST_MEM_TEST_METHOD(CheckBitSpread, MEM_CMD_BIT_SPREAD)
HWSELFTEST_MEM_TEST_METHOD(CheckBitFlip, MEM_CMD_BIT_FLIP)
HWSELFTEST_MEM_TEST_METHOD(CheckBit1Walk, MEM_CMD_BIT1_WALK)
HWSELFTEST_MEM_TEST_METHOD(CheckBit0Walk, MEM_CMD_BIT0_WALK)
HWSELFTEST_MEM_TEST_METHOD(Check8BitRandom, MEM_CMD_8BIT_RANDOM)
HWSELFTEST_MEM_TEST_METHOD(Check16BitRandom, MEM_CMD_16BIT_RANDOM)

#undef HWSELFTEST_MEM_TEST_METHOD

}  // namespace HardwareDetect
