// SPDX-License-Identifier: Apache-2.0
#include "common/touched_pages.h"

#include <atomic>
#include <cstdint>
#include <stdexcept>

#include "common/pages.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace hwselftest::test_support {

#if defined(_WIN32)

// One flag per page, set by the handler on the first touch.
struct TouchedPages::Record {
    // The range is half open and covers whole pages, so end can lie past the requested byte count.
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    std::size_t page = 0;
    std::unique_ptr<std::atomic<bool>[]> touched;
    void* handler = nullptr;
};

namespace {

// The records the handler looks in; a slot is filled before its pages are
// handed out and emptied after they are freed.
constexpr int kSlots = 8;
// Atomic because the handler runs on whichever thread faulted and reads the slots without a lock.
// Eight slots allow eight live objects at a time.
std::atomic<TouchedPages::Record*> g_records[kSlots];

LONG CALLBACK OnGuardPage(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD& e = *pointers->ExceptionRecord;
    // The faulting address is the second exception parameter, so both must be present before it is
    // read.
    if (e.ExceptionCode != STATUS_GUARD_PAGE_VIOLATION || e.NumberParameters < 2) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const std::uintptr_t address = e.ExceptionInformation[1];
    for (auto& slot : g_records) {
        TouchedPages::Record* r = slot.load(std::memory_order_acquire);
        if (r != nullptr && address >= r->begin && address < r->end) {
            // With 4096-byte pages, an address 5000 bytes past begin gives 5000 / 4096 = 1, the
            // second page.
            r->touched[(address - r->begin) / r->page].store(true, std::memory_order_release);
            return EXCEPTION_CONTINUE_EXECUTION;  // the guard is gone: the access runs again
        }
    }
    // A guard page outside every record belongs to someone else, so the search goes on to other
    // handlers.
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

TouchedPages::TouchedPages(std::size_t bytes)
    : bytes_(bytes), page_(PageSize()), record_(std::make_unique<Record>()) {
    // Rounds up: 5000 bytes with 4096-byte pages give (5000 + 4095) / 4096 = 2.
    const std::size_t pages = (bytes_ + page_ - 1) / page_;
    void* p = VirtualAlloc(nullptr, bytes_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD);
    if (p == nullptr) throw std::runtime_error("VirtualAlloc");
    base_ = static_cast<char*>(p);
    record_->begin = reinterpret_cast<std::uintptr_t>(base_);
    record_->end = record_->begin + pages * page_;
    record_->page = page_;
    record_->touched = std::make_unique<std::atomic<bool>[]>(pages);
    // Published whole before any page is handed out, so before any touch.
    for (auto& slot : g_records) {
        TouchedPages::Record* empty = nullptr;
        // Claims the slot only if it is still null, so two objects cannot take the same one.
        if (slot.compare_exchange_strong(empty, record_.get(), std::memory_order_acq_rel)) {
            record_->handler = AddVectoredExceptionHandler(1, OnGuardPage);
            if (record_->handler != nullptr) return;
            slot.store(nullptr);
            break;
        }
    }
    // Reached when no slot is free or the handler was not registered. The destructor does not run
    // after a throwing constructor, so the pages are freed here.
    VirtualFree(base_, 0, MEM_RELEASE);
    throw std::runtime_error("no handler for the guard pages");
}

TouchedPages::~TouchedPages() {
    // The pages go first, while the handler and record still stand; the slot is cleared before
    // record_ is destroyed as a member.
    VirtualFree(base_, 0, MEM_RELEASE);
    RemoveVectoredExceptionHandler(record_->handler);
    for (auto& slot : g_records) {
        // Reset on each pass, because a failed exchange overwrites mine with the slot's value.
        TouchedPages::Record* mine = record_.get();
        slot.compare_exchange_strong(mine, nullptr);
    }
}

bool TouchedPages::Touched(const void* address) const {
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    if (a < record_->begin || a >= record_->end) throw std::out_of_range("not in these pages");
    return record_->touched[(a - record_->begin) / page_].load(std::memory_order_acquire);
}

#else

// Empty because the kernel does the bookkeeping, but defined so that unique_ptr can destroy the
// type; record_ stays null here.
struct TouchedPages::Record {};

TouchedPages::TouchedPages(std::size_t bytes) : bytes_(bytes), page_(PageSize()) {
    void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap");
    madvise(p, bytes_, MADV_NOHUGEPAGE);
    base_ = static_cast<char*>(p);
}

TouchedPages::~TouchedPages() { munmap(base_, bytes_); }

bool TouchedPages::Touched(const void* address) const {
    // mincore needs a page-aligned address. The mask relies on a power-of-two page size: with
    // 4096, 0x12345 becomes 0x12000.
    const auto page = reinterpret_cast<std::uintptr_t>(address) & ~(page_ - 1);
    unsigned char state = 0;
    // One page of length makes mincore write exactly one byte, which state holds.
    if (mincore(reinterpret_cast<void*>(page), page_, &state) != 0) {
        throw std::runtime_error("mincore");
    }
    // Only the lowest bit tells residency; the others are reserved.
    return (state & 1) != 0;
}

#endif

}  // namespace hwselftest::test_support
