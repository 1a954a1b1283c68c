// SPDX-License-Identifier: Apache-2.0
// A test's own random source for the memory bodies' draws, installed for one
// scope and replaced by the one before it at the scope's end.
#ifndef HWSELFTEST_TESTS_COMMON_RANDOM_SOURCE_SCOPE_H
#define HWSELFTEST_TESTS_COMMON_RANDOM_SOURCE_SCOPE_H

#include "memory/random_source.h"

namespace hwselftest::test_support {

class RandomSourceScope {
public:
    explicit RandomSourceScope(const MemRandomSource& source)
        : previous_(SetMemRandomSource(&source)) {}
    ~RandomSourceScope() { SetMemRandomSource(previous_); }
    RandomSourceScope(const RandomSourceScope&) = delete;
    RandomSourceScope& operator=(const RandomSourceScope&) = delete;

private:
    const MemRandomSource* previous_;
};

}  // namespace hwselftest::test_support

#endif  // HWSELFTEST_TESTS_COMMON_RANDOM_SOURCE_SCOPE_H
