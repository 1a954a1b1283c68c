// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/output/prometheus.h"

#include "hwcheck/version.h"

namespace hwcheck {

std::string PrometheusLabelValue(const std::string& value) {
    std::string out;
    for (char c : value) {
        // One pass over the input, so the backslashes added here are not escaped again: a"b
        // becomes a\"b.
        if (c == '\\' || c == '"') out += '\\';
        // A raw newline would end the sample line in the middle of the label, so it becomes a
        // backslash and an n.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

PrometheusSeries::PrometheusSeries(const std::string& command)
    : command_(command.empty() ? "" : "command=\"" + PrometheusLabelValue(command) + "\"") {}

std::string PrometheusSeries::operator()(const char* name, const std::string& labels) const {
    std::string all = labels;
    // The comma is added only between two labels, not before a lone command label.
    if (!command_.empty()) all += (all.empty() ? "" : ",") + command_;
    return all.empty() ? std::string(name) : std::string(name) + "{" + all + "}";
}

std::string PrometheusFamily(const char* name, const char* help, const std::string& samples) {
    // samples must bring its own line ends, as PrometheusBuildInfo does with " 1\n".
    return "# HELP " + std::string(name) + " " + help + "\n# TYPE " + name + " gauge\n" + samples;
}

std::string PrometheusBuildInfo(const PrometheusSeries& series) {
    return PrometheusFamily(
        "hwselftest_build_info", "The version of hwcheck that wrote this file; always 1.",
        series("hwselftest_build_info", "version=\"" + PrometheusLabelValue(kVersion) + "\"") +
            " 1\n");
}

}  // namespace hwcheck
