// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/checks/report.h"

#include <rapidjson/error/en.h>

#include "report/json_allocator.h"

namespace hwcheck {

namespace {

// The member KEY of VALUE, or nothing when VALUE is not an object or lacks it.
// RapidJSON's member functions may only be called on an object: on any other
// value they assert, or without assertions read the value as one.
const hwselftest::JsonValue* Member(const hwselftest::JsonValue& value, const char* key) {
    if (!value.IsObject()) return nullptr;
    auto it = value.FindMember(key);
    return it == value.MemberEnd() ? nullptr : &it->value;
}

}  // namespace

std::optional<Report> ParseReport(std::string raw, std::string* error) {
    // The display name is GBK, not UTF-8; the reader copies string bytes
    // without validating them.
    hwselftest::JsonDocument doc;
    doc.Parse(raw.c_str(), raw.size());
    if (doc.HasParseError()) {
        *error = std::string("not JSON (") + rapidjson::GetParseError_En(doc.GetParseError()) +
                 " at byte " + std::to_string(doc.GetErrorOffset()) + ")";
        return std::nullopt;
    }
    const hwselftest::JsonValue* cls = Member(doc, "class");
    const hwselftest::JsonValue* className = Member(doc, "className");
    const hwselftest::JsonValue* result = Member(doc, "checkResult");
    const hwselftest::JsonValue* code = Member(doc, "errorCode");
    const hwselftest::JsonValue* items = Member(doc, "checkItems");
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
        const hwselftest::JsonValue* name = Member(item, "itemName");
        const hwselftest::JsonValue* value = Member(item, "itemValue");
        if (!name || !name->IsString() || !value || !value->IsBool()) {
            *error = "a check item lacks its name or value";
            return std::nullopt;
        }
        report.items.push_back({std::string(name->GetString(), name->GetStringLength()),
                                value->GetBool()});
    }
    report.raw = std::move(raw);
    return report;
}

std::uint32_t ItemCode(const Report& report, std::size_t i) {
    return report.items[i].passed ? 0 : report.errorCode;
}

}  // namespace hwcheck
