// SPDX-License-Identifier: Apache-2.0
// English sentences for the symbolic texts the library emits: the message
// tokens of the test methods and the item names of the check reports. The
// library deliberately shows nothing to a user, so the words live here, in
// the host.
#ifndef HWCHECK_CHECKS_MESSAGES_H
#define HWCHECK_CHECKS_MESSAGES_H

#include <optional>
#include <span>
#include <string_view>

namespace hwcheck {

struct TextEntry {
    std::string_view key;       // a token or item name, braces included
    std::string_view sentence;  // what it means, one English sentence
};

// Every entry the host knows, for callers that must walk them all.
std::span<const TextEntry> TokenSentences();
std::span<const TextEntry> ItemSentences();

// The sentence for a token or item name, or nothing for a text this host
// does not know (a newer library); callers then show the text itself.
std::optional<std::string_view> TokenSentence(std::string_view token);
std::optional<std::string_view> ItemSentence(std::string_view itemName);

}  // namespace hwcheck

#endif  // HWCHECK_CHECKS_MESSAGES_H
