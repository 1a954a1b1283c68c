// SPDX-License-Identifier: Apache-2.0
#include "refusing_heap.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(HWSELFTEST_HEAP_UNDER_ASAN)
extern "C" {
void __interceptor_free(void* block);
void* __interceptor_malloc(std::size_t size);
void* __interceptor_calloc(std::size_t count, std::size_t size);
void* __interceptor_realloc(void* block, std::size_t size);
}
#define HWSELFTEST_REAL(name) __interceptor_##name
#else
extern "C" {
void __libc_free(void* block);
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
}
#define HWSELFTEST_REAL(name) __libc_##name
#endif

namespace {

enum class Plan { kPassAll, kCount, kRefuseOne, kRefuseFrom };

std::atomic<Plan> plan{Plan::kPassAll};
std::atomic<std::size_t> refuseAt{0};
std::atomic<std::size_t> requests{0};
std::atomic<std::size_t> refused{0};
std::size_t sizes[hwselftest::testing::kHeapSizesKept];

// The blocks handed out while a plan counted and not freed since: an open
// addressing table that needs no memory of its own. The programs that use
// this make their requests on one thread at a time.
struct Held {
    void* block;
    std::size_t size;
};
constexpr std::size_t kHeldSlots = 8192;
Held held[kHeldSlots];
std::size_t heldCount = 0;
void* const kRemoved = &heldCount;

std::size_t Slot(void* block) {
    return (reinterpret_cast<std::uintptr_t>(block) >> 4) % kHeldSlots;
}

void Hold(void* block, std::size_t size) {
    if (block == nullptr || plan.load() == Plan::kPassAll || heldCount >= kHeldSlots / 2) return;
    std::size_t i = Slot(block);
    while (held[i].block != nullptr && held[i].block != kRemoved) i = (i + 1) % kHeldSlots;
    held[i] = {block, size};
    ++heldCount;
}

void Release(void* block) {
    if (block == nullptr || heldCount == 0) return;
    for (std::size_t i = Slot(block); held[i].block != nullptr; i = (i + 1) % kHeldSlots) {
        if (held[i].block == block) {
            held[i].block = kRemoved;
            --heldCount;
            return;
        }
    }
}

// Counts one request and says whether the plan refuses it.
bool Refuse(std::size_t size) {
    const Plan current = plan.load();
    if (current == Plan::kPassAll) return false;
    const std::size_t n = requests.fetch_add(1) + 1;
    if (n <= hwselftest::testing::kHeapSizesKept) sizes[n - 1] = size;
    const bool refuse = (current == Plan::kRefuseOne && n == refuseAt.load()) ||
                        (current == Plan::kRefuseFrom && n >= refuseAt.load());
    if (refuse) {
        refused.fetch_add(1);
        errno = ENOMEM;  // as the real allocator does; glibc's own callers rely on it
    }
    return refuse;
}

void Start(Plan next, std::size_t at) {
    plan = Plan::kPassAll;
    for (Held& h : held) h = {nullptr, 0};
    heldCount = 0;
    requests = 0;
    refused = 0;
    refuseAt = at;
    plan = next;
}

}  // namespace

namespace hwselftest::testing {

void HeapCount() { Start(Plan::kCount, 0); }
void HeapRefuse(std::size_t nth, bool andLater) {
    Start(andLater ? Plan::kRefuseFrom : Plan::kRefuseOne, nth);
}
void HeapPassAll() { plan = Plan::kPassAll; }
std::size_t HeapRequests() { return requests.load(); }
std::size_t HeapRefused() { return refused.load(); }
std::size_t HeapRequestSize(std::size_t nth) {
    return nth >= 1 && nth <= kHeapSizesKept && nth <= requests.load() ? sizes[nth - 1] : 0;
}

std::size_t HeapHeldBytes() {
    std::size_t bytes = 0;
    for (const Held& h : held) {
        if (h.block != nullptr && h.block != kRemoved) bytes += h.size;
    }
    return bytes;
}

}  // namespace hwselftest::testing

extern "C" {

void* malloc(std::size_t size) {
    if (Refuse(size)) return nullptr;
    void* block = HWSELFTEST_REAL(malloc)(size);
    Hold(block, size);
    return block;
}

void* calloc(std::size_t count, std::size_t size) {
    if (Refuse(count * size)) return nullptr;
    void* block = HWSELFTEST_REAL(calloc)(count, size);
    Hold(block, count * size);
    return block;
}

// realloc(p, 0) frees and is no request; a refused one keeps the block.
void* realloc(void* block, std::size_t size) {
    if (size != 0 && Refuse(size)) return nullptr;
    void* moved = HWSELFTEST_REAL(realloc)(block, size);
    if (size == 0 || moved != nullptr) {
        Release(block);
        Hold(moved, size);
    }
    return moved;
}

void free(void* block) {
    Release(block);
    HWSELFTEST_REAL(free)(block);
}

}  // extern "C"

// operator new on top of the malloc above, so that its requests are counted
// and refused alike (the sanitizer's own operator new would bypass malloc).
void* operator new(std::size_t size) {
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
