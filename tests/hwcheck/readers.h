// SPDX-License-Identifier: Apache-2.0
// Readers of what hwcheck writes, for every test of it: lines, JSON Lines
// and the Prometheus textfile format, each checked for its form as it is
// read.
#ifndef HWSELFTEST_TESTS_HWCHECK_READERS_H
#define HWSELFTEST_TESTS_HWCHECK_READERS_H

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace hwselftest::testing {

// The lines of a text, without their line breaks.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The same, insisting that the text ends with a line break (an output that
// stops mid-line lost its last write).
inline std::vector<std::string> WholeLines(const std::string& text) {
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "output does not end with a line break";
    return Lines(text);
}

// Parses JSON Lines, insisting on one object of valid UTF-8 a line; lines
// that are not are left out (and fail the test).
inline std::vector<rapidjson::Document> JsonLines(const std::string& text) {
    std::vector<rapidjson::Document> docs;
    for (const std::string& line : Lines(text)) {
        rapidjson::Document doc;
        doc.Parse<rapidjson::kParseValidateEncodingFlag>(line.c_str());
        EXPECT_FALSE(doc.HasParseError()) << "not a JSON line of valid UTF-8: " << line;
        EXPECT_TRUE(doc.IsObject()) << line;
        if (!doc.HasParseError() && doc.IsObject()) docs.push_back(std::move(doc));
    }
    return docs;
}

// A string member, or a text that says it is missing.
inline std::string Str(const rapidjson::Value& v, const char* key) {
    auto it = v.FindMember(key);
    return it != v.MemberEnd() && it->value.IsString()
               ? std::string(it->value.GetString(), it->value.GetStringLength())
               : "<missing " + std::string(key) + ">";
}

// The textfile-collector format read back: families declared once as gauges
// before their samples, well-formed samples, no series twice.
struct Exposition {
    std::map<std::string, double> samples;      // "name{labels}" as written
    std::map<std::string, std::string> texts;   // the same, the value as written
    std::map<std::string, int> familySamples;
};

inline Exposition ReadExposition(const std::string& text) {
    Exposition e;
    std::set<std::string> typed;
    std::set<std::string> closed;
    std::string current;
    for (const std::string& line : WholeLines(text)) {
        if (line.rfind("# HELP ", 0) == 0) continue;
        if (line.rfind("# TYPE ", 0) == 0) {
            std::istringstream in(line.substr(7));
            std::string name;
            std::string type;
            in >> name >> type;
            EXPECT_EQ(type, "gauge") << line;
            EXPECT_TRUE(typed.insert(name).second) << "family declared twice: " << name;
            if (!current.empty()) closed.insert(current);
            current = name;
            continue;
        }
        EXPECT_FALSE(line.empty() || line[0] == '#') << "stray line: " << line;
        std::size_t space = line.rfind(' ');
        if (space == std::string::npos) {
            ADD_FAILURE() << "no value: " << line;
            continue;
        }
        std::string series = line.substr(0, space);
        std::string name = series.substr(0, series.find('{'));
        EXPECT_EQ(name, current) << "sample outside its family: " << line;
        EXPECT_FALSE(closed.count(name)) << line;
        if (series.find('{') != std::string::npos) {
            EXPECT_EQ(series.back(), '}') << line;
            std::string labels = series.substr(name.size() + 1, series.size() - name.size() - 2);
            // Pairs split at the commas outside quoted values (a command
            // label like "--cpus 0,2" holds commas).
            std::vector<std::string> pairs(1);
            bool quoted = false;
            for (std::size_t i = 0; i < labels.size(); ++i) {
                char c = labels[i];
                if (!quoted && c == ',') {
                    pairs.emplace_back();
                    continue;
                }
                if (quoted && c == '\\' && i + 1 < labels.size()) {
                    pairs.back() += c;
                    c = labels[++i];
                } else if (c == '"') {
                    quoted = !quoted;
                }
                pairs.back() += c;
            }
            EXPECT_FALSE(quoted) << "unclosed label value: " << line;
            for (const std::string& pair : pairs) {
                std::size_t eq = pair.find('=');
                EXPECT_NE(eq, std::string::npos) << line;
                if (eq == std::string::npos) continue;
                EXPECT_GE(pair.size(), eq + 3) << line;
                EXPECT_EQ(pair[eq + 1], '"') << line;
                EXPECT_EQ(pair.back(), '"') << line;
            }
        }
        char* end = nullptr;
        double value = std::strtod(line.c_str() + space + 1, &end);
        EXPECT_EQ(*end, '\0') << "not a number: " << line;
        EXPECT_TRUE(e.samples.emplace(series, value).second) << "series twice: " << series;
        e.texts.emplace(series, line.substr(space + 1));
        ++e.familySamples[name];
    }
    return e;
}

}  // namespace hwselftest::testing

#endif  // HWSELFTEST_TESTS_HWCHECK_READERS_H
