// SPDX-License-Identifier: Apache-2.0
// Builds the text a check report must have, by plain string concatenation,
// so that tests can state expected reports as lists of items.
#ifndef HWSELFTEST_TESTS_COMMON_REPORT_TEXT_H
#define HWSELFTEST_TESTS_COMMON_REPORT_TEXT_H

#include <string>
#include <utility>
#include <vector>

namespace hwselftest::testing {

// "CPU检查" and "内存检测" as the GBK bytes the reports carry.
inline const std::string kCpuClassNameGbk = "\x43\x50\x55\xBC\xEC\xB2\xE9";
inline const std::string kMemClassNameGbk = "\xC4\xDA\xB4\xE6\xBC\xEC\xB2\xE2";

// The CPU report of a processor on which all six tests pass, 412 bytes.
inline const std::string kCpuAllPassReport =
    "{\"class\":\"CPUCheck\",\"className\":\"CPU\xBC\xEC\xB2\xE9\",\"checkResult\":true,"
    "\"errorCode\":0,\"checkItems\":[{\"itemName\":\"{CHECKITEM_CPU_SSE}\",\"itemValue\":true},"
    "{\"itemName\":\"{CHECKITEM_CPU_SSE2}\",\"itemValue\":true},"
    "{\"itemName\":\"{CHECKITEM_CPU_SSE3}\",\"itemValue\":true},"
    "{\"itemName\":\"{CHECKITEM_CPU_SSSE3}\",\"itemValue\":true},"
    "{\"itemName\":\"{CHECKITEM_CPU_SSE4_1}\",\"itemValue\":true},"
    "{\"itemName\":\"{CHECKITEM_CPU_SSE4_2}\",\"itemValue\":true}]}";

using ReportItems = std::vector<std::pair<std::string, bool>>;

inline std::string ReportText(const std::string& cls, const std::string& className,
                              bool checkResult, unsigned long errorCode,
                              const ReportItems& items) {
    std::string text = "{\"class\":\"" + cls + "\",\"className\":\"" + className +
                       "\",\"checkResult\":" + (checkResult ? "true" : "false") +
                       ",\"errorCode\":" + std::to_string(errorCode) + ",\"checkItems\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) text += ',';
        text += "{\"itemName\":\"" + items[i].first + "\",\"itemValue\":" +
                (items[i].second ? "true" : "false") + "}";
    }
    return text + "]}";
}

inline std::string CpuReportText(bool checkResult, unsigned long errorCode,
                                 const ReportItems& items) {
    return ReportText("CPUCheck", kCpuClassNameGbk, checkResult, errorCode, items);
}

inline std::string MemReportText(bool checkResult, unsigned long errorCode,
                                 const ReportItems& items) {
    return ReportText("MemCheck", kMemClassNameGbk, checkResult, errorCode, items);
}

}  // namespace hwselftest::testing

#endif  // HWSELFTEST_TESTS_COMMON_REPORT_TEXT_H
