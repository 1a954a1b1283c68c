// placeholder
#include "hwselftest.h"
namespace HardwareDetect {
unsigned long CCpuTest::TestSSE(std::string& m) { m = "{CPU_MSG_SUCCESS}"; return 0; }
unsigned long CCpuTest::TestSSE2(std::string& m) { m = "{CPU_MSG_SUCCESS}"; return 0; }
unsigned long CCpuTest::TestSSE3(std::string& m) { m = "{CPU_MSG_SUCCESS}"; return 0; }
unsigned long CCpuTest::TestSSSE3(std::string& m) { m = "{CPU_MSG_SUCCESS}"; return 0; }
unsigned long CCpuTest::TestSSE41(std::string& m) { m = "{CPU_MSG_SUCCESS}"; return 0; }
unsigned long CCpuTest::TestSSE42(std::string& m) { m = "{CPU_MSG_SUCCESS}"; return 0; }
}
