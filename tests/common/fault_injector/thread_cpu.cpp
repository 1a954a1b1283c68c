// SPDX-License-Identifier: Apache-2.0
// Which CPU a thread last ran on, from /proc; without allocation, because the
// tracer child calls it too.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>

#include "common/fault_injector/fault_injector.h"
#include "common/fault_injector/tracer.h"

namespace hwselftest::test_support {
namespace {

// Appends the decimal digits of value at out; returns the end.
char* appendNumber(char* out, long value) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0) {
        *out++ = digits[--count];
    }
    return out;
}

char* appendText(char* out, const char* text) {
    while (*text != '\0') {
        *out++ = *text++;
    }
    return out;
}

}  // namespace

int injector::threadCpuOf(pid_t process, pid_t tid) {
    char path[64];
    char* end = appendText(path, "/proc/");
    end = appendNumber(end, process);
    end = appendText(end, "/task/");
    end = appendNumber(end, tid);
    end = appendText(end, "/stat");
    *end = '\0';
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char text[1024];
    const ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0) {
        return -1;
    }
    // The name (field 2) is in parentheses and may hold anything; the fields
    // after its last ')' start at 3 (the state); the CPU is field 39.
    std::size_t at = static_cast<std::size_t>(length);
    while (at > 0 && text[at - 1] != ')') {
        --at;
    }
    if (at == 0) {
        return -1;
    }
    int field = 2;
    for (std::size_t i = at; i < static_cast<std::size_t>(length); ++i) {
        if (text[i] == ' ') {
            ++field;
            if (field == 39) {
                int cpu = 0;
                bool any = false;
                for (std::size_t j = i + 1; j < static_cast<std::size_t>(length) &&
                                            text[j] >= '0' && text[j] <= '9';
                     ++j) {
                    cpu = cpu * 10 + (text[j] - '0');
                    any = true;
                }
                return any ? cpu : -1;
            }
        }
    }
    return -1;
}

int threadCpu(pid_t tid) { return injector::threadCpuOf(getpid(), tid); }

pid_t currentThreadId() { return gettid(); }

}  // namespace hwselftest::test_support
