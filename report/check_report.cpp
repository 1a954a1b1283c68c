// SPDX-License-Identifier: Apache-2.0
// The report is a RapidJSON document filled member by member: "class" and
// "className" first, then the verdict and code, and the items last. The items
// are gathered in an array of their own while the steps run and moved in at
// the end, which is why "checkItems" follows "errorCode" in the text. All of
// it takes its memory through json_allocator.h, so memory that runs out
// reaches the caller as std::bad_alloc, with nothing left allocated.
#include "check_report.h"

#include "json_allocator.h"

namespace hwselftest {

namespace {

rapidjson::GenericStringRef<char> Ref(const char* text) {
    return rapidjson::StringRef(text);
}

}  // namespace

std::string RunCheckWalk(const CheckIdentity& identity, const char* const* itemNames,
                         std::size_t count, const CheckStepRunner& runStep) {
    JsonDocument report;
    report.SetObject();
    report.Parse("{}");
    auto& allocator = report.GetAllocator();
    report.AddMember("class", Ref(identity.name), allocator);
    report.AddMember("className",
                     rapidjson::StringRef(identity.displayName, identity.displayNameLength),
                     allocator);

    JsonValue items(rapidjson::kArrayType);
    bool passed = true;
    unsigned long lastCode = 0;
    for (std::size_t i = 0; i < count && passed; ++i) {
        const std::optional<unsigned long> code = runStep(i);
        if (!code) continue;
        lastCode = *code;
        passed = lastCode == 0;
        JsonValue item(rapidjson::kObjectType);
        item.AddMember("itemName", Ref(itemNames[i]), allocator);
        item.AddMember("itemValue", passed, allocator);
        items.PushBack(item, allocator);
    }

    report.AddMember("checkResult", passed, allocator);
    report.AddMember("errorCode", static_cast<unsigned>(lastCode), allocator);
    report.AddMember("checkItems", items, allocator);

    JsonStringBuffer buffer;
    JsonWriter<JsonStringBuffer> writer(buffer);
    report.Accept(writer);
    return std::string(buffer.GetString());
}

}  // namespace hwselftest
