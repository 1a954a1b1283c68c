// SPDX-License-Identifier: Apache-2.0
// Whole pages from the system, for tests that need memory they can make
// inaccessible: page size, allocation and access changes, on POSIX and
// Windows alike.
#ifndef HWSELFTEST_TESTS_COMMON_PAGES_H
#define HWSELFTEST_TESTS_COMMON_PAGES_H

#include <cstddef>

namespace hwselftest::test_support {

std::size_t PageSize();

// `count` whole pages of zeros, readable and writable, given back when the
// object goes. Throws std::runtime_error when the system has none to give.
class Pages {
public:
    explicit Pages(std::size_t count);
    ~Pages();
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;

    char* data() const { return base_; }
    std::size_t bytes() const { return bytes_; }

private:
    std::size_t bytes_;
    char* base_;
};

enum class PageAccess { kNone, kReadWrite };

// Sets the access of the whole pages in [address, address + bytes). Safe to
// call from a fault handler.
void SetPageAccess(void* address, std::size_t bytes, PageAccess access);

}  // namespace hwselftest::test_support

#endif  // HWSELFTEST_TESTS_COMMON_PAGES_H
