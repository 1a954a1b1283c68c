// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/checks/messages.h"

#include <algorithm>
#include <iterator>

namespace hwcheck {
namespace {

// Some library tokens are misspelt ("ARITHMETRIC", "INSRT", "UNKOWN",
// "CANCLE"); they are matched exactly as emitted.
constexpr TextEntry kTokens[] = {
    {"{CPU_MSG_SUCCESS}", "Every instruction of the test gave the expected result."},
    {"{CPU_MSG_SSE_NOT_SUPPORT}",
     "The processor does not report SSE, so the SSE test could not run."},
    {"{CPU_MSG_SSE_COMPARE_FAILED}",
     "An SSE load, set or store of single-precision values gave wrong values."},
    {"{CPU_MSG_SSE2_NOT_SUPPORT}",
     "The processor does not report SSE2, so the SSE2 test could not run."},
    {"{CPU_MSG_SSE2_COMPUTE_FAILED}", "An SSE2 double-precision computation gave a wrong result."},
    {"{CPU_MSG_SSE3_NOT_SUPPORT}",
     "The processor does not report SSE3, so the SSE3 test could not run."},
    {"{CPU_MSG_SSE3_COMPUTE_FAILED}",
     "An SSE3 alternating add and subtract (ADDSUBPD) gave a wrong result."},
    {"{CPU_MSG_SSSE3_NOT_SUPPORT}",
     "With result code 0 the processor does not report SSSE3 and the test did not run; "
     "with any other code an SSSE3 instruction gave a wrong result."},
    {"{CPU_MSG_SSE41_NOT_SUPPORT}",
     "The processor does not report SSE4.1, so the SSE4.1 test did not run."},
    {"{CPU_MSG_SSE41_ARITHMETRIC_FAILED}",
     "An SSE4.1 arithmetic instruction (MPSADBW, PMULDQ or PMULLD) gave a wrong result."},
    {"{CPU_MSG_SSE41_BIT_COMPARE_FAILED}",
     "The SSE4.1 64-bit equality compare (PCMPEQQ) gave a wrong result."},
    {"{CPU_MSG_SSE41_BIT_CONVERSION_FAILED}",
     "The SSE4.1 sign-extending conversion (PMOVSXBW) gave a wrong result."},
    {"{CPU_MSG_SSE41_BIT_WISE_COMPARISON_FAILED}",
     "The SSE4.1 bitwise test (PTEST) set the wrong flags."},
    {"{CPU_MSG_SSE41_BLEND_FAILED}", "The SSE4.1 blend (PBLENDW) gave a wrong result."},
    {"{CPU_MSG_SSE41_DOT_PRODUCT_FAILED}", "The SSE4.1 dot product (DPPS) gave a wrong result."},
    {"{CPU_MSG_SSE41_EXTRACT_BIT_FAILED}",
     "An SSE4.1 extract instruction (PEXTRB or PEXTRD) gave a wrong value."},
    {"{CPU_MSG_SSE41_INSRT_BIT_FAILED}",
     "An SSE4.1 insert instruction (PINSRB or PINSRD) gave a wrong result."},
    {"{CPU_MSG_SSE41_MIN_MAX_FAILED}",
     "An SSE4.1 minimum or maximum instruction (PMIN or PMAX) gave a wrong result."},
    {"{CPU_MSG_SSE42_NOT_SUPPORT}",
     "The processor does not report SSE4.2, so the SSE4.2 test did not run."},
    {"{CPU_MSG_SSE42_BIT_COMPARE_FAILED}",
     "The SSE4.2 string compare (PCMPESTRI) gave a wrong index or wrong flags."},
    {"{CPU_MSG_SSE42_CALCULATE_BIT_FAILED}",
     "The population count (POPCNT) gave a wrong result, or the processor does not report it."},
    {"{CPU_MSG_SSE42_CRC_COMPARE_FAILED}",
     "The SSE4.2 CRC-32C instruction (CRC32) gave a wrong checksum."},

    {"{MEMORY_MSG_SUCCESS}", "The memory held every value the test expected."},
    {"{MEMORY_MSG_PROGRAM_FAILED}", "The test stopped on an internal program error."},
    {"{MEMORY_MSG_MALLOC_FAILED}",
     "The 2 MiB test buffer could not be allocated; free some memory and run the test again."},
    {"{MEMORY_MSG_WRITE_FAILED}", "Writing to the test buffer failed."},
    {"{MEMORY_MSG_READ_FAILED}", "Reading from the test buffer failed."},
    {"{MEMORY_MSG_CHECK_FAILED}",
     "A word of memory did not read back as the value the test wrote."},
    {"{MEMORY_MSG_SYSTEM_EXPT_FAILED}", "The test stopped on a system exception."},
    {"{MEMORY_MSG_UNKOWN_FAILED}", "The test failed for an unknown reason."},
    {"{MEMORY_MSG_SYSTEM_ERROR}", "The test stopped on a system error."},
    {"{MEMORY_MSG_RANDOM_VALUE_FAILED}", "The test could not obtain its random values."},
    {"{MEMORY_MSG_BIT0_WALK_FAILED}",
     "A bit-0 walk pattern (a word with bit 0 alone set) did not survive in memory."},
    {"{MEMORY_MSG_BIT1_WALK_FAILED}",
     "A bit-1 walk pattern (a word with bit 0 alone clear) did not survive in memory."},
    {"{MEMORY_MSG_BOARD_FAILED}", "A checkerboard bit pattern did not survive in memory."},
    {"{MEMORY_MSG_SOLID_BIT_FAILED}", "A solid bit pattern did not survive in memory."},
    {"{MEMORY_MSG_ARITH_CHECK_FAILED}",
     "The two halves of the test buffer differed after arithmetic operations."},
    {"{MEMORY_MSG_LOGIC_CHECK_FAILED}",
     "The two halves of the test buffer differed after arithmetic or logic operations."},
    {"{MEMORY_MSG_LINE_SEQ_FAILED}", "A line sequence did not survive in memory."},
    {"{MEMORY_MSG_BLOCK_SEQ_FAILED}", "A block sequence did not survive in memory."},
    {"{MEMORY_MSG_BIT_FLIP_FAILED}", "A flipping bit pattern did not survive in memory."},
    {"{MEMORY_MSG_BIT_SPREAD_FAILED}", "A spread bit pattern did not survive in memory."},
    {"{MEMORY_MSG_8BIT_RANDOM_CHECK_FAILED}",
     "Random values written one byte at a time differed from the same values written as whole "
     "words."},
    {"{MEMORY_MSG_16BIT_RANDOM_CHECK_FAILED}",
     "Random values written 16 bits at a time differed from the same values written as whole "
     "words."},
    {"{MEMORY_MSG_CANCLE_FAILED}", "The test was cancelled before it finished."},
    {"{MEMORY_MSG_ELSE_FAILED}",
     "The test failed with a result code that has no message of its own."},
};

// Unlike the token sentences, which tell an outcome, these say what a test exercises or what holds
// when it passes, so they read the same for a passed and a failed item. Keys are compared whole,
// braces and odd spellings such as STRUCKADDR included; correcting one here would make its lookup
// come back empty. The CPU entries stand before the memory ones, but the lookup needs no sorting,
// so a new entry may go anywhere as long as its key is not in the table yet.
constexpr TextEntry kItems[] = {
    {"{CHECKITEM_CPU_SSE}", "SSE: loads, sets and stores of single-precision vectors."},
    {"{CHECKITEM_CPU_SSE2}", "SSE2: double-precision vector arithmetic."},
    {"{CHECKITEM_CPU_SSE3}", "SSE3: alternating add and subtract of double-precision vectors."},
    {"{CHECKITEM_CPU_SSSE3}", "SSSE3: absolute values, horizontal arithmetic and multiply-add."},
    {"{CHECKITEM_CPU_SSE4_1}",
     "SSE4.1: blends, dot products, extracts, inserts, compares, conversions and min/max."},
    {"{CHECKITEM_CPU_SSE4_2}", "SSE4.2: string compare, population count and CRC-32C."},
    {"{CHECKITEM_MEM_STRUCKADDR}",
     "Stuck address: every word of the buffer reads back the constant written to it."},
    {"{CHECKITEM_MEM_LINESEQ}",
     "Line sequence: an ascending sequence from a random start survives."},
    {"{CHECKITEM_MEM_BLOCKSEQ}", "Block sequence: a block of zero bytes survives."},
    {"{CHECKITEM_MEM_BIT0WALK}", "Bit-0 walk: words with bit 0 alone set survive."},
    {"{CHECKITEM_MEM_RANDOM}", "Random values: two copies of random data stay equal."},
    {"{CHECKITEM_MEM_BOARD}", "Checkerboard: alternating 0x55555555 and 0xAAAAAAAA words survive."},
    {"{CHECKITEM_MEM_ARITHOPERATION}",
     "Arithmetic: two copies of random data stay equal under the same arithmetic."},
    {"{CHECKITEM_MEM_LOGICOPERATION}",
     "Logic: two copies of random data stay equal under the same logic operations."},
    {"{CHECKITEM_MEM_BITFLIP}",
     "Bit flip: a bit and its complement, flipped pass by pass, survive."},
};

// Walks the table from the front and stops at the first entry whose key equals the one asked for,
// so with a duplicate key the later entry would never be found. For "{CHECKITEM_CPU_SSE3}" in
// kItems it passes over the SSE and SSE2 entries and returns the sentence of the third. The cost
// grows with the table, which is a few dozen entries at most.
std::optional<std::string_view> Find(std::span<const TextEntry> table, std::string_view key) {
    // The comparison covers the full length and is case-sensitive: "{CHECKITEM_CPU_SSE}" does not
    // match the SSE2 entry, and a name without its braces matches nothing. An empty key finds
    // nothing either, since no entry has one.
    auto it =
        std::find_if(table.begin(), table.end(), [&](const TextEntry& e) { return e.key == key; });
    // This has to come before the dereference below, because end() points at no entry. An unknown
    // key is an ordinary result here, not an error.
    if (it == table.end()) return std::nullopt;
    // Only the view is copied. Its characters belong to a string literal, so the result stays
    // valid after the caller's key is gone.
    return it->sentence;
}

}  // namespace

// The span takes its length from the array type, so a new entry is included without a count to
// update. It refers to the constant table itself and copies nothing; callers may keep it for the
// life of the program, and they see the entries in the order written above.
std::span<const TextEntry> TokenSentences() {
    return kTokens;
}
// Works as TokenSentences() does, over the separate table of item names; a caller that wants every
// text has to walk both spans.
std::span<const TextEntry> ItemSentences() {
    return kItems;
}

// Searches the tokens alone, so an item name passed here yields nothing. The result code is not
// part of the lookup: that is why the sentence for "{CPU_MSG_SSSE3_NOT_SUPPORT}" has to explain
// both code 0 and any other code.
std::optional<std::string_view> TokenSentence(std::string_view token) {
    return Find(kTokens, token);
}

// The counterpart for item names, which searches kItems alone: "{CHECKITEM_MEM_BOARD}" gives the
// checkerboard sentence, while "{MEMORY_MSG_BOARD_FAILED}" gives nothing. Test for a value before
// using the result.
std::optional<std::string_view> ItemSentence(std::string_view itemName) {
    return Find(kItems, itemName);
}

}  // namespace hwcheck
