// SPDX-License-Identifier: Apache-2.0
// Lanes of a vector image: the bytes a vector function stored, read or
// written as lanes of type T by memcpy, so that no lane is read through a
// pointer of another type.
#ifndef HWSELFTEST_CPU_LANES_H
#define HWSELFTEST_CPU_LANES_H

#include <cstring>

namespace hwselftest {

template <typename T>
T Lane(const unsigned char* vector, int i) {
    T value;
    std::memcpy(&value, vector + i * sizeof(T), sizeof(T));
    return value;
}

template <typename T>
void SetLane(unsigned char* vector, int i, T value) {
    std::memcpy(vector + i * sizeof(T), &value, sizeof(T));
}

}  // namespace hwselftest

#endif  // HWSELFTEST_CPU_LANES_H
