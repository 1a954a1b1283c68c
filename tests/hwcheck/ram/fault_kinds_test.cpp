// SPDX-License-Identifier: Apache-2.0
// The judgement across algorithms and regions, from recorded fault lists:
// the results the engine gives for one algorithm over one region, with the
// counts the engine keeps beside them.
#include "hwcheck/ram/fault_kinds.h"

#include <gtest/gtest.h>

#include <vector>

namespace hwcheck::fault_kinds_test {
namespace {

constexpr std::uint64_t kWord = 0x7f0000012340;  // a word's address in a 64-bit process

// One thread's result for one algorithm, as the engine fills it.
struct Recorded {
    std::vector<hwselftest_ram_fault> faults;
    hwselftest_ram_result result{};

    Recorded& Add(const hwselftest_ram_fault& f) {
        faults.push_back(f);
        result.faults = faults.data();
        result.stored = result.capacity = faults.size();
        ++result.total;
        std::uint64_t* counts = nullptr;
        std::uint64_t bits = f.bits;
        if (f.kind == HWSELFTEST_RAM_FAULT_DATA) {
            ++result.data_faults;
            counts = result.data_bit_faults;
        } else if (f.kind == HWSELFTEST_RAM_FAULT_ADDRESS) {
            ++result.address_faults;
            counts = result.address_bit_faults;
            bits = f.address ^ f.partner;
        } else {
            ++result.copy_faults;
        }
        for (int b = 0; counts && b < 64; ++b)
            if ((bits >> b) & 1) ++counts[b];
        return *this;
    }
};

// Own address read, at `address`, the own-address value of `partner`.
hwselftest_ram_fault Alias(std::uint64_t address, std::uint64_t partner, std::uint64_t bits) {
    hwselftest_ram_fault f{};
    f.address = address;
    f.partner = partner;
    f.expected = address;
    f.actual = address ^ bits;
    f.bits = bits;
    f.algorithm = HWSELFTEST_RAM_OWN_ADDRESS;
    f.phase = 1;
    f.kind = HWSELFTEST_RAM_FAULT_ADDRESS;
    f.persistence = HWSELFTEST_RAM_STAYS;
    return f;
}

hwselftest_ram_fault Data(int algorithm, std::uint64_t address, std::uint64_t bits) {
    hwselftest_ram_fault f{};
    f.address = address;
    f.expected = 0;
    f.actual = bits;
    f.bits = bits;
    f.algorithm = static_cast<std::uint32_t>(algorithm);
    f.kind = HWSELFTEST_RAM_FAULT_DATA;
    f.persistence = HWSELFTEST_RAM_STAYS;
    return f;
}

TEST(FaultKinds, AnAliasIsDataWhenTheSolidOrWalkingMarchFailsItsBits) {
    struct Case {
        const char* what;
        std::uint64_t aliasBits;  // own address's differing bits (the partner 2^12 away)
        int march;                // the algorithm that saw a data fault, or -1
        std::uint64_t marchBits;
        bool data;                // the alias is taken as a data fault
    } cases[] = {
        {"bit 12 failing in march-solid", 1ull << 12, HWSELFTEST_RAM_MARCH_SOLID, 1ull << 12, true},
        {"bit 12 failing in march-walking", 1ull << 12, HWSELFTEST_RAM_MARCH_WALKING, 1ull << 12,
         true},
        // A 32-bit process writes its address in both halves of the word: a
        // stuck data bit fails one of them.
        {"32-bit word, bit 12 in a march", (1ull << 44) | (1ull << 12), HWSELFTEST_RAM_MARCH_SOLID,
         1ull << 12, true},
        {"clean marches", 1ull << 12, -1, 0, false},
        // What an alias does in a march: the whole word, or the two
        // walking bits of the two blocks, differ.
        {"the whole word in march-solid", 1ull << 12, HWSELFTEST_RAM_MARCH_SOLID, ~0ull, false},
        {"two walking bits", 1ull << 12, HWSELFTEST_RAM_MARCH_WALKING, (1ull << 12) | (1ull << 7),
         false},
        {"another bit", 1ull << 12, HWSELFTEST_RAM_MARCH_SOLID, 1ull << 13, false},
        // Only the solid and walking marches write one value over the
        // region; the others' patterns tell nothing of an alias.
        {"bit 12 in march-random", 1ull << 12, HWSELFTEST_RAM_MARCH_RANDOM, 1ull << 12, false},
        {"bit 12 in modulo-20", 1ull << 12, HWSELFTEST_RAM_MODULO_20, 1ull << 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultClassifier classifier;
        const std::uint64_t partner = kWord ^ (1u << 12);
        Recorded own;
        own.Add(Alias(kWord, partner, c.aliasBits));
        classifier.Add(HWSELFTEST_RAM_OWN_ADDRESS, own.result);
        Recorded march;
        // Elsewhere in the memory: a data line fails in every word.
        if (c.march >= 0) march.Add(Data(c.march, kWord + 4096 * 5, c.marchBits));
        classifier.Add(c.march >= 0 ? c.march : HWSELFTEST_RAM_MARCH_SOLID, march.result);

        EXPECT_EQ(classifier.TakenAsData(own.faults[0]), c.data);
        const FaultKinds k = classifier.Kinds();
        const std::uint64_t marchData = c.march >= 0 ? 1 : 0;
        EXPECT_EQ(k.addressTakenAsData, c.data ? 1u : 0u);
        EXPECT_EQ(k.address, c.data ? 0u : 1u);
        EXPECT_EQ(k.data, marchData + (c.data ? 1 : 0));
        EXPECT_EQ(k.addressLines[12], c.data ? 0u : 1u) << "an address fault counts its line";
        EXPECT_EQ(k.addressLineMask, c.data ? 0u : 1ull << 12);
        // Data bits hold data faults alone: the alias's bits only once it
        // is taken as data.
        EXPECT_EQ(k.dataBits[12], (c.data ? 1u : 0u) + ((c.marchBits >> 12) & 1));
        EXPECT_EQ(k.dataBitMask, c.marchBits | (c.data ? c.aliasBits : 0));
    }
}

// Every thread's results go to one classifier: a march fault in one
// thread's region disowns an alias seen in another's, and the counts are
// the sum over threads, copies apart.
TEST(FaultKinds, CountsOverEveryRegionAndKind) {
    FaultClassifier classifier;
    Recorded first, second;
    // Thread 0: two aliases of its words with the second thread's, 1 MiB
    // away (address bit 20) and one 4 KiB away (bit 12).
    first.Add(Alias(kWord, kWord + (1u << 20), 1u << 20))
        .Add(Alias(kWord + 8, kWord + 8 + (1u << 20), 1u << 20))
        .Add(Alias(kWord + 64, (kWord + 64) ^ (1u << 12), 1u << 12));
    second.Add(Data(HWSELFTEST_RAM_OWN_ADDRESS, kWord + (1u << 20) + 16, 1u << 3));
    classifier.Add(HWSELFTEST_RAM_OWN_ADDRESS, first.result);
    classifier.Add(HWSELFTEST_RAM_OWN_ADDRESS, second.result);
    Recorded walking;
    walking.Add(Data(HWSELFTEST_RAM_MARCH_WALKING, kWord + (1u << 20) + 4096, 1u << 12));
    classifier.Add(HWSELFTEST_RAM_MARCH_WALKING, Recorded().result);  // thread 0: clean
    classifier.Add(HWSELFTEST_RAM_MARCH_WALKING, walking.result);
    Recorded move;
    hwselftest_ram_fault copy = Data(HWSELFTEST_RAM_BLOCK_MOVE, kWord + 256, 1ull << 40);
    copy.kind = HWSELFTEST_RAM_FAULT_COPY;
    copy.partner = kWord + 128;
    copy.persistence = 0;
    move.Add(Data(HWSELFTEST_RAM_BLOCK_MOVE, kWord + 128, 1ull << 40)).Add(copy);
    classifier.Add(HWSELFTEST_RAM_BLOCK_MOVE, move.result);

    const FaultKinds k = classifier.Kinds();
    EXPECT_EQ(k.address, 2u) << "the two aliases 1 MiB away stay address faults";
    EXPECT_EQ(k.addressLines[20], 2u);
    EXPECT_EQ(k.addressLines[12], 0u);
    EXPECT_EQ(k.addressLineMask, 1ull << 20);
    EXPECT_EQ(k.addressTakenAsData, 1u) << "bit 12 failed in the walking march";
    EXPECT_EQ(k.data, 4u);  // bit 3, the taken alias, the walking fault, the block-move word
    EXPECT_EQ(k.copies, 1u);
    EXPECT_EQ(k.dataBits[12], 2u);
    EXPECT_EQ(k.dataBits[3], 1u);
    EXPECT_EQ(k.dataBits[40], 1u) << "a copy's bits are not counted again";
    EXPECT_EQ(k.dataBits[20], 0u) << "address lines are no data bits";
}

}  // namespace
}  // namespace hwcheck::fault_kinds_test
