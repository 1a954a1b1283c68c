// SPDX-License-Identifier: Apache-2.0
// One stand-in for all fourteen test bodies, through the frame's body seam:
// it notes what it was handed (and whether the halves were all zero) and
// passes, so that a test of the buffer a method runs on needs no whole run
// of a real body. Which body each code reaches is tested in dispatch_test.
#ifndef HWSELFTEST_TESTS_MEMORY_RECORDING_BODY_H
#define HWSELFTEST_TESTS_MEMORY_RECORDING_BODY_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "memory/test_bodies.h"

namespace hwselftest::testing {

struct RecordedCall {
    std::uint32_t* first;
    std::uint32_t* second;
    std::uint32_t count;
    bool zeroed;  // every word of both halves was 0
};

// The calls since the last Clear(); the frame's runs are made on one thread.
inline std::vector<RecordedCall>& RecordedCalls() {
    static std::vector<RecordedCall> calls;
    return calls;
}

inline unsigned long RecordingBody(std::uint32_t* first, std::uint32_t* second,
                                   std::uint32_t count, int&) {
    const bool zeroed =
        first != nullptr && second != nullptr &&
        std::all_of(first, first + count, [](std::uint32_t w) { return w == 0; }) &&
        std::all_of(second, second + count, [](std::uint32_t w) { return w == 0; });
    RecordedCalls().push_back({first, second, count, zeroed});
    return kMemSuccess;
}

// While it lives, every method runs RecordingBody instead of its body.
class RecordingBodies {
public:
    RecordingBodies() {
        bodies_.fill(&RecordingBody);
        RecordedCalls().clear();
        ReplaceMemTestBodies(&bodies_);
    }
    ~RecordingBodies() { ReplaceMemTestBodies(nullptr); }
    RecordingBodies(const RecordingBodies&) = delete;
    RecordingBodies& operator=(const RecordingBodies&) = delete;

private:
    MemTestBodies bodies_;
};

}  // namespace hwselftest::testing

#endif  // HWSELFTEST_TESTS_MEMORY_RECORDING_BODY_H
