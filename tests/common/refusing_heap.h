// SPDX-License-Identifier: Apache-2.0
// A process heap that refuses requests on demand (Linux, glibc).
//
// Linked into a test program, refusing_heap.cpp defines malloc, calloc,
// realloc, free and the replaceable operator new and delete. The dynamic linker
// binds every module's calls to them, the shared library's and the C++
// runtime's included, and they pass each request on to the real allocator
// (glibc's, or the sanitizer's in an AddressSanitizer build) unless a plan
// says to refuse it. A refused malloc, calloc or realloc returns NULL; a
// refused operator new throws std::bad_alloc, as it does when memory is out.
#ifndef HWSELFTEST_TESTS_COMMON_REFUSING_HEAP_H
#define HWSELFTEST_TESTS_COMMON_REFUSING_HEAP_H

#include <cstddef>

namespace hwselftest::testing {

// Counts requests from now on and refuses none.
void HeapCount();
// Counts requests from now on and refuses the nth (1 for the next one);
// with `andLater` every request after it too.
void HeapRefuse(std::size_t nth, bool andLater);
// Back to passing everything on without counting.
void HeapPassAll();
// Requests counted and refused since the last HeapCount or HeapRefuse.
std::size_t HeapRequests();
std::size_t HeapRefused();
// The size of the nth request counted (1 for the first), 0 for a request
// beyond the first kHeapSizesKept.
constexpr std::size_t kHeapSizesKept = 4096;
std::size_t HeapRequestSize(std::size_t nth);
// Bytes handed out since the last HeapCount or HeapRefuse and not freed yet.
std::size_t HeapHeldBytes();

}  // namespace hwselftest::testing

#endif  // HWSELFTEST_TESTS_COMMON_REFUSING_HEAP_H
