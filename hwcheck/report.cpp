/*
 * Turns the JSON text of a check report into a Report and gives the error code that belongs to one
 * of its items. Parsing goes from syntax to the required top-level members to each check item, and
 * the first thing wrong sets *error and ends it with no report. Members it does not look for are
 * ignored. The original text is kept in the result beside the parsed fields.
 */
#include "report.h"

#include <rapidjson/error/en.h>

#include "report/json_allocator.h"

namespace hwcheck {

std::optional<Report> ParseReport(std::string raw, std::string* error) {
    // The display name is GBK, not UTF-8; the reader copies string bytes
    // without validating them.
    hwselftest::JsonDocument doc;
    // This parse copies strings into the document and leaves raw untouched, which is why raw can
    // be moved into the report at the end.
    doc.Parse(raw.c_str(), raw.size());
    if (doc.HasParseError()) {
        *error = std::string("not JSON (") + rapidjson::GetParseError_En(doc.GetParseError()) +
                 " at byte " + std::to_string(doc.GetErrorOffset()) + ")";
        return std::nullopt;
    }
    auto member = [&](const char* key) -> const hwselftest::JsonValue* {
        // FindMember may only be called on an object, so a root such as an array or a number
        // yields null here and ends in the same error as a missing member.
        if (!doc.IsObject()) return nullptr;
        auto it = doc.FindMember(key);
        return it == doc.MemberEnd() ? nullptr : &it->value;
    };
    const hwselftest::JsonValue* cls = member("class");
    const hwselftest::JsonValue* className = member("className");
    const hwselftest::JsonValue* result = member("checkResult");
    const hwselftest::JsonValue* code = member("errorCode");
    const hwselftest::JsonValue* items = member("checkItems");
    // Each null test comes before the type test on the same pointer. IsUint also refuses negative
    // codes and those beyond 32 bits.
    if (!cls || !cls->IsString() || !className || !className->IsString() || !result ||
        !result->IsBool() || !code || !code->IsUint() || !items || !items->IsArray()) {
        *error = "a member of the report is missing or has the wrong type";
        return std::nullopt;
    }
    Report report;
    report.checkClass.assign(cls->GetString(), cls->GetStringLength());
    report.className.assign(className->GetString(), className->GetStringLength());
    report.checkResult = result->GetBool();
    report.errorCode = code->GetUint();
    for (const hwselftest::JsonValue& item : items->GetArray()) {
        auto name = item.IsObject() ? item.FindMember("itemName") : item.MemberEnd();
        auto value = item.IsObject() ? item.FindMember("itemValue") : item.MemberEnd();
        if (!item.IsObject() || name == item.MemberEnd() || !name->value.IsString() ||
            value == item.MemberEnd() || !value->value.IsBool()) {
            *error = "a check item lacks its name or value";
            return std::nullopt;
        }
        report.items.push_back({std::string(name->value.GetString(), name->value.GetStringLength()),
                                value->value.GetBool()});
    }
    report.raw = std::move(raw);
    return report;
}

// The report has a single code for all its items, so every failed item gets the same one. The
// index is not checked: i must be below items.size().
std::uint32_t ItemCode(const Report& report, std::size_t i) {
    return report.items[i].passed ? 0 : report.errorCode;
}

}  // namespace hwcheck
