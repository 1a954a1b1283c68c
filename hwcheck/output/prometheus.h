// SPDX-License-Identifier: Apache-2.0
// What every command's Prometheus format shares: node_exporter's
// textfile-collector file, each family with HELP and TYPE (gauges only)
// before its samples, and the command label that names the command line, so
// that the files of different command lines in one textfile directory never
// hold the same series.
#ifndef HWCHECK_OUTPUT_PROMETHEUS_H
#define HWCHECK_OUTPUT_PROMETHEUS_H

#include <string>

namespace hwcheck {

// A label value with its backslashes, quotes and newlines escaped.
std::string PrometheusLabelValue(const std::string& value);

class PrometheusSeries {
public:
    // command: the command label's value; empty for no such label.
    explicit PrometheusSeries(const std::string& command);

    // name{labels,command="..."}: the labels given, the command label last;
    // the bare name when there are none.
    std::string operator()(const char* name, const std::string& labels = "") const;

private:
    const std::string command_;  // command="...", or empty
};

// A family: its HELP and TYPE lines, then its samples.
std::string PrometheusFamily(const char* name, const char* help, const std::string& samples);

// hwselftest_build_info{version="...",command="..."} 1, which ends every
// file: the version of hwcheck that wrote it (with the command label, as two
// files that held the same series would collide in node_exporter).
std::string PrometheusBuildInfo(const PrometheusSeries& series);

}  // namespace hwcheck

#endif  // HWCHECK_OUTPUT_PROMETHEUS_H
