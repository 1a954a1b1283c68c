// placeholder
#include "test_bodies.h"
namespace hwselftest {
#define STUB(n) unsigned long n(std::uint32_t*, std::uint32_t*, std::uint32_t, int&) { return 0; }
STUB(MemTestStuckAddr) STUB(MemTestLineSeq) STUB(MemTestBlockSeq) STUB(MemTestRandom)
STUB(MemTestArithOperation) STUB(MemTestLogicOperation) STUB(MemTestSolidHighBits) STUB(MemTestBoard)
STUB(MemTestBitSpread) STUB(MemTestBitFlip) STUB(MemTestBit1Walk) STUB(MemTestBit0Walk)
STUB(MemTest8BitRandom) STUB(MemTest16BitRandom)
}
