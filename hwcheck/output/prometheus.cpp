#include "hwcheck/output/prometheus.h"

namespace hwcheck {

std::string PrometheusLabelValue(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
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
    if (!command_.empty()) all += (all.empty() ? "" : ",") + command_;
    return all.empty() ? std::string(name) : std::string(name) + "{" + all + "}";
}

std::string PrometheusFamily(const char* name, const char* help, const std::string& samples) {
    return "# HELP " + std::string(name) + " " + help + "\n# TYPE " + name + " gauge\n" + samples;
}

}  // namespace hwcheck
