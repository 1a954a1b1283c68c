// SPDX-License-Identifier: Apache-2.0
// A check report as the host reads it back from the library's text.
#ifndef HWCHECK_CHECKS_REPORT_H
#define HWCHECK_CHECKS_REPORT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hwcheck {

struct ReportItem {
    std::string name;
    bool passed;
};

struct Report {
    std::string raw;         // the library's bytes, unchanged
    std::string checkClass;  // "CPUCheck" or "MemCheck"
    std::string className;   // display name, GBK bytes as the library gives them
    bool checkResult = false;
    std::uint32_t errorCode = 0;
    std::vector<ReportItem> items;
};

// Reads a report; on text that is not a report returns nothing and says why
// in *error.
std::optional<Report> ParseReport(std::string raw, std::string* error);

// The result code behind item i: the report carries only the last test's
// code, and only the last item can have failed.
std::uint32_t ItemCode(const Report& report, std::size_t i);

}  // namespace hwcheck

#endif  // HWCHECK_CHECKS_REPORT_H
