// SPDX-License-Identifier: Apache-2.0
// Fresh pages that tell which of them have been touched, without the thread
// that asks reading or writing any of them.
//
// On POSIX that is the kernel's residency map of fresh anonymous pages (with
// huge pages refused, since one would be resident whole at the first store).
// On Windows every page starts as a guard page: its first access raises a
// guard-page exception, which a vectored handler records before the access
// goes on; the system drops the guard by itself. That record does not depend
// on the working set or on how the host maps the pages.
#ifndef HWSELFTEST_TESTS_COMMON_TOUCHED_PAGES_H
#define HWSELFTEST_TESTS_COMMON_TOUCHED_PAGES_H

#include <cstddef>
#include <memory>

namespace hwselftest::test_support {

class TouchedPages {
public:
    // Throws std::runtime_error when the pages cannot be had.
    explicit TouchedPages(std::size_t bytes);
    ~TouchedPages();
    TouchedPages(const TouchedPages&) = delete;
    TouchedPages& operator=(const TouchedPages&) = delete;

    void* data() const { return base_; }

    // Whether the page holding `address` has been read or written.
    bool Touched(const void* address) const;

    struct Record;  // what the platform part keeps

private:
    std::size_t bytes_;
    std::size_t page_;
    char* base_;
    std::unique_ptr<Record> record_;
};

}  // namespace hwselftest::test_support

#endif  // HWSELFTEST_TESTS_COMMON_TOUCHED_PAGES_H
