// SPDX-License-Identifier: Apache-2.0
// A program of someone else's that links the installed library: it calls
// CPUCheck and one class method and checks what comes back.
#include <hwselftest.h>

#include <cstdio>
#include <string>

int main() {
    std::string report = CPUCheck();
    const std::string start = "{\"class\":\"CPUCheck\",\"className\":\"";
    if (report.compare(0, start.size(), start) != 0 ||
        report.find("\"checkItems\":[") == std::string::npos) {
        std::fprintf(stderr, "unexpected CPU report: %s\n", report.c_str());
        return 1;
    }
    std::string message;
    unsigned long code = HardwareDetect::CCpuTest::GetInstance()->TestSSE(message);
    if (message.compare(0, 9, "{CPU_MSG_") != 0) {
        std::fprintf(stderr, "unexpected token from TestSSE: %s\n", message.c_str());
        return 1;
    }
    std::printf("CPUCheck: %zu bytes; TestSSE: %lu %s\n", report.size(), code, message.c_str());
    return 0;
}
