// SPDX-License-Identifier: Apache-2.0
// The host's English table against the library's own lists of what it can
// emit: a token or item name added to the library without a sentence here
// fails, and so does a sentence left behind for a text the library dropped.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "cpu/cpu_check.h"
#include "cpu/cpu_tests.h"
#include "cpu/result_codes.h"
#include "hwcheck/checks/catalog.h"
#include "hwcheck/checks/messages.h"
#include "memory/mem_check.h"
#include "memory/mem_tests.h"
#include "memory/result_codes.h"

namespace hwcheck {
namespace {

std::set<std::string> LibraryTokens() {
    std::set<std::string> tokens(std::begin(hwselftest::kCpuMessageTokens),
                                 std::end(hwselftest::kCpuMessageTokens));
    // 0x7017 is past the end of the table: the lookup's default token.
    tokens.insert(hwselftest::GetMemoryMsgToken(0));
    for (unsigned long code = 0x7000; code <= 0x7017; ++code)
        tokens.insert(hwselftest::GetMemoryMsgToken(code));
    return tokens;
}

std::set<std::string> LibraryItemNames() {
    std::set<std::string> names(std::begin(hwselftest::kCpuCheckItemNames),
                                std::end(hwselftest::kCpuCheckItemNames));
    names.insert(std::begin(hwselftest::kMemCheckItemNames),
                 std::end(hwselftest::kMemCheckItemNames));
    return names;
}

TEST(Messages, EveryLibraryTokenHasASentence) {
    for (const std::string& token : LibraryTokens()) {
        std::optional<std::string_view> sentence = TokenSentence(token);
        ASSERT_TRUE(sentence.has_value()) << token;
        EXPECT_EQ(sentence->back(), '.') << token;
        EXPECT_EQ(sentence->find('{'), std::string_view::npos) << token << ": " << *sentence;
    }
}

TEST(Messages, EveryLibraryItemNameHasASentence) {
    for (const std::string& name : LibraryItemNames()) {
        std::optional<std::string_view> sentence = ItemSentence(name);
        ASSERT_TRUE(sentence.has_value()) << name;
        EXPECT_EQ(sentence->back(), '.') << name;
    }
}

TEST(Messages, TablesHoldNothingTheLibraryDoesNotEmit) {
    std::set<std::string> tokens = LibraryTokens();
    std::set<std::string> keys;
    for (const TextEntry& e : TokenSentences()) {
        EXPECT_TRUE(tokens.count(std::string(e.key))) << "stale token " << e.key;
        EXPECT_TRUE(keys.insert(std::string(e.key)).second) << "twice: " << e.key;
    }
    std::set<std::string> items = LibraryItemNames();
    for (const TextEntry& e : ItemSentences()) {
        EXPECT_TRUE(items.count(std::string(e.key))) << "stale item name " << e.key;
        EXPECT_TRUE(keys.insert(std::string(e.key)).second) << "twice: " << e.key;
    }
}

TEST(Messages, UnknownTextsHaveNoSentence) {
    EXPECT_FALSE(TokenSentence("{CPU_MSG_SUCCESS").has_value());
    EXPECT_FALSE(TokenSentence("").has_value());
    EXPECT_FALSE(ItemSentence("{CHECKITEM_CPU_AVX}").has_value());
    // Tokens and item names are separate tables.
    EXPECT_FALSE(ItemSentence("{CPU_MSG_SUCCESS}").has_value());
}

// The catalog labels check items by test name, so each item the library
// reports must be one catalog test, of the right kind, and each catalog
// item name must be one the library reports.
TEST(Catalog, CheckItemsAreCatalogTests) {
    for (const char* name : hwselftest::kCpuCheckItemNames) {
        const TestEntry* test = FindTestByItem(name);
        ASSERT_NE(test, nullptr) << name;
        EXPECT_EQ(test->kind, TestKind::kCpu) << name;
    }
    for (const char* name : hwselftest::kMemCheckItemNames) {
        const TestEntry* test = FindTestByItem(name);
        ASSERT_NE(test, nullptr) << name;
        EXPECT_EQ(test->kind, TestKind::kMemory) << name;
    }
    std::set<std::string> items = LibraryItemNames();
    for (const TestEntry& t : AllTests()) {
        if (!t.itemName.empty()) {
            EXPECT_TRUE(items.count(std::string(t.itemName))) << t.name;
        }
    }
}

// Every test of the library has one name and each name one test: a
// catalogue line copied with its name changed but not its code (two names
// for one test, and the other test unreachable) fails here.
TEST(Catalog, EachLibraryTestUnderOneNameOfItsOwn) {
    std::set<std::string_view> names;
    std::map<std::uint32_t, std::string_view> memoryCodes;
    std::map<std::string_view, std::string_view> cpuItems;
    for (const TestEntry& t : AllTests()) {
        EXPECT_TRUE(names.insert(t.name).second) << "two tests named " << t.name;
        EXPECT_EQ(FindTest(t.name), &t) << t.name;
        if (t.kind == TestKind::kCpu) {
            EXPECT_NE(t.cpuTest, nullptr) << t.name;
            EXPECT_EQ(t.memTest, nullptr) << t.name;
            EXPECT_TRUE(cpuItems.emplace(t.itemName, t.name).second)
                << t.name << " and " << cpuItems[t.itemName] << " run the same CPU test";
        } else {
            EXPECT_NE(t.memTest, nullptr) << t.name;
            EXPECT_EQ(t.cpuTest, nullptr) << t.name;
            EXPECT_TRUE(memoryCodes.emplace(t.memCode, t.name).second)
                << t.name << " and " << memoryCodes[t.memCode] << " run the same memory test";
        }
    }
    for (const hwselftest::CpuExtensionTest& test : hwselftest::kCpuTests)
        EXPECT_EQ(cpuItems.count(test.itemName), 1u) << test.itemName << " has no name";
    for (const hwselftest::MemTest& test : hwselftest::kMemTests)
        EXPECT_EQ(memoryCodes.count(test.code), 1u) << test.method << " has no name";
}

TEST(Catalog, SuggestsTheNamesATypoMeant) {
    struct Case {
        const char* typed;
        std::vector<std::string_view> suggestions;
    } cases[] = {
        {"sse41", {"sse4.1"}},
        {"SSE4.2", {"sse4.2"}},
        {"bitflip", {"bit-flip"}},
        {"stuck", {"stuck-addr"}},
        {"sse4", {"sse4.1", "sse4.2"}},
        {"bit", {}},
        {"memory", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SuggestTests(c.typed), c.suggestions) << c.typed;
}

}  // namespace
}  // namespace hwcheck
