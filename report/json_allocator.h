// SPDX-License-Identifier: Apache-2.0
// RapidJSON types whose memory comes from an allocator that throws.
//
// RapidJSON's own C-runtime allocator hands a refused request back as NULL,
// and RapidJSON writes through that pointer. Here the base allocator throws
// std::bad_alloc instead, which leaves every RapidJSON object as it was
// before the request, so its destructor still releases what it holds. The
// document keeps the usual memory pool: only the pool's chunks, the parse
// stack, the output buffer and the writer's level stack come from the base.
#ifndef HWSELFTEST_REPORT_JSON_ALLOCATOR_H
#define HWSELFTEST_REPORT_JSON_ALLOCATOR_H

#include <cstdlib>
#include <new>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace hwselftest {

class ThrowingCrtAllocator {
public:
    static const bool kNeedFree = true;

    void* Malloc(std::size_t size) {
        if (size == 0) return nullptr;
        void* block = std::malloc(size);
        if (block == nullptr) throw std::bad_alloc();
        return block;
    }

    // A refused growth keeps the original block, which its owner still frees.
    void* Realloc(void* original, std::size_t, std::size_t newSize) {
        if (newSize == 0) {
            std::free(original);
            return nullptr;
        }
        void* block = std::realloc(original, newSize);
        if (block == nullptr) throw std::bad_alloc();
        return block;
    }

    static void Free(void* block) { std::free(block); }
};

using JsonPoolAllocator = rapidjson::MemoryPoolAllocator<ThrowingCrtAllocator>;
using JsonDocument =
    rapidjson::GenericDocument<rapidjson::UTF8<>, JsonPoolAllocator, ThrowingCrtAllocator>;
using JsonValue = JsonDocument::ValueType;
using JsonStringBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, ThrowingCrtAllocator>;
// The compact writer, UTF-8 in and out, default flags.
template <typename Output>
using JsonWriter =
    rapidjson::Writer<Output, rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingCrtAllocator>;

}  // namespace hwselftest

#endif  // HWSELFTEST_REPORT_JSON_ALLOCATOR_H
