// hwcheck as a process on this machine: every subcommand and output format,
// the exit statuses, the refusals of wrong command lines, CPU binding and
// Ctrl-C.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "hwselftest_ram.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace hwselftest::testing {
namespace {

// The name is spelled as UTF-8 byte escapes, so the expected bytes do not depend on the character
// set the compiler assumes for source or strings. It is compared byte for byte with the className
// hwcheck prints.
const std::string kCpuUtf8 = "CPU\xE6\xA3\x80\xE6\x9F\xA5";                       // CPU检查
const std::string kMemUtf8 = "\xE5\x86\x85\xE5\xAD\x98\xE6\xA3\x80\xE6\xB5\x8B";  // 内存检测

// What one finished child left behind. A status of -1 stands for a child that did not end within
// its time; the two strings hold whatever it had written to each stream.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Builds the options for a direct start of the binary whose path the build passes in as
// HWCHECK_PATH. NO_COLOR is removed because a value inherited from the tester's environment would
// decide the colour test; the case that wants it puts it back through setEnv.
ChildOptions Hwcheck(std::vector<std::string> args) {
    ChildOptions options;
    options.argv.push_back(HWCHECK_PATH);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.unsetEnv = {"NO_COLOR"};
    return options;
}

// Runs the child to its end and collects both streams. The time limit is checked with EXPECT
// rather than ASSERT, since ASSERT cannot be used in a function that returns a value; after a
// timeout the caller therefore still gets an Outcome, with status -1, and its own checks fail too.
Outcome RunHwcheck(const ChildOptions& options, double seconds = 120) {
    Child child(options);
    int status = child.Wait(seconds);
    EXPECT_NE(status, -1) << "hwcheck did not finish in " << seconds << " s";
    return {status, child.out(), child.err()};
}

// Shorthand for a plain command line with no terminal, CPU set or extra environment. It forwards
// to the overload above, so the 120 second limit applies here as well.
Outcome RunHwcheck(std::vector<std::string> args) {
    return RunHwcheck(Hwcheck(std::move(args)));
}

// Splits at '\n' alone. A final newline adds no empty last line, so "a\nb\n" gives two lines,
// which is what lets tests compare the count with the number of results. An empty line in the
// middle is kept and counted.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Parses JSON Lines, insisting on valid UTF-8.
std::vector<rapidjson::Document> JsonLines(const std::string& text) {
    // A line that is not a JSON object is reported and left out, so the result holds nothing but
    // objects and can be shorter than the text. Callers check the size before they index into it.
    std::vector<rapidjson::Document> docs;
    for (const std::string& line : Lines(text)) {
        rapidjson::Document doc;
        // Without this flag RapidJSON lets malformed UTF-8 inside strings pass, and a GBK name in
        // the output would go unnoticed.
        doc.Parse<rapidjson::kParseValidateEncodingFlag>(line.c_str());
        EXPECT_FALSE(doc.HasParseError()) << "not a JSON line of valid UTF-8: " << line;
        EXPECT_TRUE(doc.IsObject()) << line;
        // The expectations above do not leave the function, so the condition is tested again here:
        // member lookup on a value that is not an object would trip RapidJSON's own assertion
        // later. A Document can be moved but not copied, hence the move.
        if (!doc.HasParseError() && doc.IsObject()) docs.push_back(std::move(doc));
    }
    return docs;
}

// Returns text even when the member is missing or is not a string. A comparison in the caller then
// fails with something like "<missing token>" in its message, instead of the lookup ending the
// whole test program. The length is passed along so that a NUL inside the string does not cut it
// short.
std::string Str(const rapidjson::Value& v, const char* key) {
    auto it = v.FindMember(key);
    return it != v.MemberEnd() && it->value.IsString()
               ? std::string(it->value.GetString(), it->value.GetStringLength())
               : "<missing " + std::string(key) + ">";
}

// The CPUs the test process itself may run on, which bound what a child can be given. An empty
// list is recorded as a failure but still returned, so front() on the result needs a list with at
// least one CPU.
std::vector<int> AllowedCpus() {
    std::vector<int> cpus = ThisProcessCpus();
    EXPECT_FALSE(cpus.empty()) << "cannot read this process's CPU affinity";
    return cpus;
}

// Checks a JSON report as hwcheck writes it: the library's report with its
// display name in UTF-8.
void ExpectReport(const rapidjson::Value& doc, const std::string& cls, const std::string& name,
                  std::size_t maxItems) {
    // The ASSERTs below leave this helper but not the test that called it. They check presence and
    // type first, because GetBool, GetUint and GetArray on a value of another type trip
    // RapidJSON's assertion.
    EXPECT_EQ(Str(doc, "class"), cls);
    EXPECT_EQ(Str(doc, "className"), name);
    ASSERT_TRUE(doc.HasMember("checkResult") && doc["checkResult"].IsBool());
    ASSERT_TRUE(doc.HasMember("errorCode") && doc["errorCode"].IsUint());
    ASSERT_TRUE(doc.HasMember("checkItems") && doc["checkItems"].IsArray());
    EXPECT_TRUE(doc["checkResult"].GetBool()) << "this machine failed " << cls;
    EXPECT_EQ(doc["errorCode"].GetUint(), 0u);
    // An upper bound, not an exact count: the CPU report may hold fewer than its six items. The
    // test that needs all nine memory items checks that number itself.
    EXPECT_LE(doc["checkItems"].Size(), maxItems);
    for (const rapidjson::Value& item : doc["checkItems"].GetArray())
        EXPECT_TRUE(item["itemValue"].GetBool()) << Str(item, "itemName");
}

TEST(HwcheckProcess, DefaultRunsBothChecksForPeople) {
    // The vector type is written out because a bare {} could just as well make a default
    // ChildOptions, and the call would be ambiguous between the two overloads.
    Outcome run = RunHwcheck(std::vector<std::string>{});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "") << "progress or messages although standard error is not a terminal";
    EXPECT_EQ(run.out.find('\033'), std::string::npos) << "colour although not a terminal";
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
    // "starts with". The same form is used for prefix checks throughout these tests.
    EXPECT_EQ(lines.front().rfind("CPU check: passed", 0), 0u) << run.out;
    // Finds the heading of the memory section by its text instead of by a fixed index, since the
    // number of CPU items above it is left open. If there is no such heading the index runs to
    // lines.size() and the assertion below stops the test.
    std::size_t memory = 0;
    while (memory < lines.size() && lines[memory].rfind("Memory check: ", 0) != 0) ++memory;
    ASSERT_LT(memory, lines.size()) << run.out;
    EXPECT_EQ(lines[memory].rfind("Memory check: passed", 0), 0u) << run.out;
    EXPECT_EQ(lines.size() - memory - 1, 9u) << "one line per memory check item\n" << run.out;
    // Walks the item lines of both sections, starting after the CPU heading and skipping the
    // memory heading. Each must show a pass, the zero code in hexadecimal and decimal, and a
    // sentence in place of the raw {CHECKITEM_ token.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (i == memory) continue;
        EXPECT_EQ(lines[i].rfind("  pass", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find("0x0000 (0)"), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].find("{CHECKITEM_"), std::string::npos) << "no sentence: " << lines[i];
    }
}

TEST(HwcheckProcess, JsonIsTheRawReportWithAUtf8DisplayName) {
    // The two formats come from two separate runs, so the byte comparison further down also relies
    // on a passing report being the same from one run to the next.
    Outcome json = RunHwcheck({"--json"});
    Outcome raw = RunHwcheck({"--raw"});
    ASSERT_EQ(json.status, 0) << json.err;
    ASSERT_EQ(raw.status, 0) << raw.err;
    std::vector<rapidjson::Document> docs = JsonLines(json.out);
    ASSERT_EQ(docs.size(), 2u) << json.out;
    ExpectReport(docs[0], "CPUCheck", kCpuUtf8, 6);
    ExpectReport(docs[1], "MemCheck", kMemUtf8, 9);
    EXPECT_EQ(docs[1]["checkItems"].Size(), 9u);

    // --raw: the library's bytes, GBK names included; otherwise identical.
    std::vector<std::string> rawLines = Lines(raw.out);
    // The raw lines cannot go through JsonLines, because GBK names are not valid UTF-8 and the
    // parser would refuse them. They are compared as plain text instead.
    std::vector<std::string> jsonLines = Lines(json.out);
    ASSERT_EQ(rawLines.size(), 2u) << raw.out;
    // Each pair holds the GBK spelling of a display name and its UTF-8 spelling. The lengths
    // differ, two bytes against three for a Chinese character, so the CPU name grows from 7 bytes
    // to 9.
    const std::pair<std::string, std::string> names[] = {
        {"CPU\xBC\xEC\xB2\xE9", kCpuUtf8}, {"\xC4\xDA\xB4\xE6\xBC\xEC\xB2\xE2", kMemUtf8}};
    for (int i = 0; i < 2; ++i) {
        std::string expected = rawLines[i];
        std::size_t at = expected.find("\"className\":\"" + names[i].first + "\"");
        ASSERT_NE(at, std::string::npos) << "no GBK name in raw report " << rawLines[i];
        // The 13 skips "className":" with its three quotes and the colon, which puts the
        // replacement exactly on the name. Everything around it stays as the library wrote it, so
        // key order, spacing and item values must match too.
        expected.replace(at + 13, names[i].first.size(), names[i].second);
        EXPECT_EQ(jsonLines[i], expected);
    }
}

TEST(HwcheckProcess, SubcommandsRunOneCheck) {
    struct Case {
        const char* subcommand;
        const char* cls;
    } cases[] = {{"cpu", "CPUCheck"}, {"memory", "MemCheck"}};
    for (const Case& c : cases) {
        Outcome run = RunHwcheck({c.subcommand, "--json"});
        EXPECT_EQ(run.status, 0) << c.subcommand << run.err;
        std::vector<rapidjson::Document> docs = JsonLines(run.out);
        ASSERT_EQ(docs.size(), 1u) << run.out;
        EXPECT_EQ(Str(docs[0], "class"), c.cls);
    }
    // Options may also come before the subcommand.
    Outcome before = RunHwcheck({"--json", "cpu"});
    EXPECT_EQ(before.status, 0) << before.err;
    EXPECT_EQ(JsonLines(before.out).size(), 1u) << before.out;
}

TEST(HwcheckProcess, ListedTestsAllRunByName) {
    Outcome list = RunHwcheck({"list", "--json"});
    ASSERT_EQ(list.status, 0) << list.err;
    // The command line for the second run begins with two fixed words, so the test listed at
    // position i sits at args[i + 2]. The loop below fills in the names from the list.
    std::vector<std::string> args = {"run", "--json"};
    std::map<std::string, std::string> kinds;
    for (const rapidjson::Document& doc : JsonLines(list.out)) {
        args.push_back(Str(doc, "test"));
        kinds[Str(doc, "test")] = Str(doc, "kind");
        EXPECT_NE(Str(doc, "description"), "");
    }
    // The map keeps one entry for a name, so a size of 20 also shows that the listed names are
    // distinct. That matters for the next run, because hwcheck refuses a name given twice.
    ASSERT_EQ(kinds.size(), 20u) << list.out;

    Outcome run = RunHwcheck(args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<rapidjson::Document> results = JsonLines(run.out);
    ASSERT_EQ(results.size(), 20u) << run.out;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const rapidjson::Value& r = results[i];
        // Results must come in the order the names were given, not in an order of hwcheck's own.
        // The same index is used below to look up the kind of the test.
        EXPECT_EQ(Str(r, "test"), args[i + 2]) << "results out of order";
        ASSERT_TRUE(r.HasMember("code") && r["code"].IsUint());
        EXPECT_EQ(r["code"].GetUint(), 0u) << Str(r, "test");
        EXPECT_TRUE(r["passed"].GetBool()) << Str(r, "test");
        EXPECT_EQ(Str(r, "status"), "passed") << Str(r, "test");
        std::string token = Str(r, "token");
        // The token of a CPU test is checked by its prefix, while the memory tests share one
        // success token that can be compared whole.
        if (kinds[args[i + 2]] == "cpu") {
            EXPECT_EQ(token.rfind("{CPU_MSG_", 0), 0u) << token;
        } else {
            EXPECT_EQ(token, "{MEMORY_MSG_SUCCESS}");
        }
    }

    // The human list names the same tests.
    Outcome human = RunHwcheck({"list"});
    EXPECT_EQ(human.status, 0);
    // The two spaces before and the one after keep a name from matching inside a longer one: "
    // sse " is not found in a line that lists "  sse2 ".
    for (const auto& [name, kind] : kinds)
        EXPECT_NE(human.out.find("  " + name + " "), std::string::npos) << name;
}

TEST(HwcheckProcess, SingleTestsForPeople) {
    Outcome run = RunHwcheck({"run", "sse2", "stuck-addr"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    // One line for each named test and no heading, so lines[0] belongs to sse2 and lines[1] to
    // stuck-addr. The sentences differ between CPU and memory tests, which is why one of each kind
    // is run.
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_NE(lines[0].find("sse2"), std::string::npos);
    EXPECT_NE(lines[0].find("Every instruction of the test gave the expected result."),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("The memory held every value the test expected."), std::string::npos)
        << lines[1];
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("  pass", 0), 0u) << line;
        EXPECT_NE(line.find("0x0000 (0)"), std::string::npos) << line;
    }
}

// The textfile-collector format read back: families declared once as gauges
// before their samples, well-formed samples, no series twice.
struct Exposition {
    // The key includes the labels in their written order, so lookups in the tests must spell them
    // in the same order. Reading a missing key with [] inserts it with 0; use count() to ask
    // whether something is there.
    std::map<std::string, double> samples;  // "name{labels}" as written
    std::map<std::string, int> familySamples;
};

void ReadExposition(const std::string& text, Exposition* exposition) {
    // Reads the text once from top to bottom and remembers the family that is open. The result
    // goes through a pointer because the ASSERTs need a function that returns void; when one of
    // them leaves early, the samples read so far stay in place.
    Exposition& e = *exposition;
    std::set<std::string> typed;
    // Families that a later TYPE line has ended. For a text that declares a, then b, and then
    // gives a sample of a, the sample fails twice: the open family is b, and a is in this set.
    std::set<std::string> closed;
    std::string current;
    for (const std::string& line : Lines(text)) {
        if (line.rfind("# HELP ", 0) == 0) continue;
        if (line.rfind("# TYPE ", 0) == 0) {
            // 7 is the length of "# TYPE ", so the stream starts at the family name and the type
            // follows as the second word.
            std::istringstream in(line.substr(7));
            std::string name;
            std::string type;
            in >> name >> type;
            EXPECT_EQ(type, "gauge") << line;
            EXPECT_TRUE(typed.insert(name).second) << "family declared twice: " << name;
            // A new declaration ends the family before it. The first declaration has none before
            // it, hence the check for empty.
            if (!current.empty()) closed.insert(current);
            current = name;
            continue;
        }
        EXPECT_FALSE(line.empty() || line[0] == '#') << "stray line: " << line;
        // The value follows the last space. Searching from the front would go wrong, since a label
        // value such as command="run ssse3 board" has spaces of its own.
        std::size_t space = line.rfind(' ');
        ASSERT_NE(space, std::string::npos) << line;
        std::string series = line.substr(0, space);
        // For a series without labels find returns npos, and substr then takes the whole text as
        // the name.
        std::string name = series.substr(0, series.find('{'));
        EXPECT_EQ(name, current) << "sample outside its family: " << line;
        EXPECT_FALSE(closed.count(name)) << line;
        if (series.find('{') != std::string::npos) {
            EXPECT_EQ(series.back(), '}') << line;
            // Drops the name, the opening brace and the closing one. For a{b="c"}, which is 8
            // characters, the labels start at index 2 and are 8 - 1 - 2 = 5 long: b="c".
            std::string labels = series.substr(name.size() + 1, series.size() - name.size() - 2);
            // Pairs split at the commas outside quoted values (a command
            // label like "--cpus 0,2" holds commas).
            std::vector<std::string> pairs(1);
            // True while the scan is inside a quoted value. Commas split pairs only while it is
            // false, and it must be false again at the end of the labels.
            bool quoted = false;
            for (std::size_t i = 0; i < labels.size(); ++i) {
                char c = labels[i];
                if (!quoted && c == ',') {
                    pairs.emplace_back();
                    continue;
                }
                // A backslash inside a value takes the next character with it. Both are copied and
                // the second is not looked at, so an escaped quote does not end the value and an
                // escaped backslash does not escape what follows it.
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
                ASSERT_NE(eq, std::string::npos) << line;
                // The shortest pair has an empty value: k="" has its equals sign at 1 and a size
                // of 4, which is 1 + 3. Anything shorter could let a single quote pass as both the
                // opening and the closing one.
                EXPECT_GE(pair.size(), eq + 3) << line;
                EXPECT_EQ(pair[eq + 1], '"') << line;
                EXPECT_EQ(pair.back(), '"') << line;
            }
        }
        char* end = nullptr;
        // strtod stops at the first character that is not part of a number. Ending on the
        // terminator means nothing was left over after the value.
        double value = std::strtod(line.c_str() + space + 1, &end);
        EXPECT_EQ(*end, '\0') << "not a number: " << line;
        // emplace leaves an existing entry alone and reports false in second, which is how a
        // repeated series is caught.
        EXPECT_TRUE(e.samples.emplace(series, value).second) << "series twice: " << series;
        ++e.familySamples[name];
    }
}

TEST(HwcheckProcess, PrometheusTextfileReadsBack) {
    Outcome run = RunHwcheck({"--format", "prometheus"});
    ASSERT_EQ(run.status, 0) << run.err;
    // A run without a subcommand carries command="default", and results that are not tied to a CPU
    // carry cpu="any". The keys below spell out both labels, so a change to either shows up as a
    // missing sample.
    Exposition e;
    ReadExposition(run.out, &e);
    EXPECT_EQ(e.samples["hwselftest_check_passed{check=\"cpu\",cpu=\"any\",command=\"default\"}"], 1);
    EXPECT_EQ(e.samples["hwselftest_check_passed{check=\"memory\",cpu=\"any\",command=\"default\"}"], 1);
    EXPECT_EQ(e.samples["hwselftest_check_error_code{check=\"memory\",cpu=\"any\",command=\"default\"}"], 0);
    EXPECT_EQ(e.samples["hwselftest_item_passed{check=\"memory\",item=\"bit-flip\",cpu=\"any\",command=\"default\"}"],
              1);
    EXPECT_EQ(e.familySamples["hwselftest_check_passed"], 2);
    int memoryItems = 0;
    // Counts the memory items by prefix, because the family's total also includes the CPU items,
    // whose number is not fixed.
    for (const auto& [series, value] : e.samples)
        if (series.rfind("hwselftest_item_passed{check=\"memory\"", 0) == 0) ++memoryItems;
    EXPECT_EQ(memoryItems, 9);
    EXPECT_EQ(e.familySamples["hwselftest_item_supported"],
              e.familySamples["hwselftest_item_passed"])
        << "every test that ran is marked supported";
    EXPECT_EQ(e.samples["hwselftest_runs{command=\"default\"}"], 1);
    EXPECT_EQ(e.samples["hwselftest_runs_passed{command=\"default\"}"], 1);
    EXPECT_EQ(e.samples["hwselftest_cancelled{command=\"default\"}"], 0);
    // Seconds since the Unix epoch are well past this bound, while zero or the reading of a clock
    // that starts at boot falls far below it.
    EXPECT_GT(e.samples["hwselftest_last_run_timestamp_seconds{command=\"default\"}"], 1.6e9);
    // Every series names what the file ran, so that another command's file
    // beside it holds none of the same.
    for (const auto& [series, value] : e.samples)
        EXPECT_TRUE(series.find("command=\"default\"}") != std::string::npos) << series;

    // Named tests give item samples but no check samples, since no whole check was run. The
    // command label holds the subcommand and the test names and leaves out --format.
    Outcome single = RunHwcheck({"run", "ssse3", "board", "--format", "prometheus"});
    ASSERT_EQ(single.status, 0) << single.err;
    Exposition s;
    ReadExposition(single.out, &s);
    EXPECT_EQ(s.samples["hwselftest_item_passed{check=\"cpu\",item=\"ssse3\",cpu=\"any\",command=\"run ssse3 board\"}"], 1);
    EXPECT_EQ(s.samples["hwselftest_item_result_code{check=\"memory\",item=\"board\",cpu=\"any\",command=\"run ssse3 board\"}"],
              0);
    EXPECT_EQ(s.samples["hwselftest_item_supported{check=\"cpu\",item=\"ssse3\",cpu=\"any\",command=\"run ssse3 board\"}"], 1);
    EXPECT_EQ(s.familySamples["hwselftest_item_supported"], 2);
    // count() is used because [] would create the family and return 0, which could not be told
    // apart from a family that was declared without samples.
    EXPECT_EQ(s.familySamples.count("hwselftest_check_passed"), 0u);
}
// A command line hwcheck refuses: status 2, nothing on standard output, one
// line on standard error that begins "hwcheck: " and holds each of says, in
// this order.
void ExpectRefused(const std::vector<std::string>& args, const std::vector<const char*>& says) {
    // The command line is joined into one text for the failure messages alone; the child gets the
    // separate arguments, so an empty one such as the value of --cpus "" still reaches it.
    std::string shown;
    for (const std::string& a : args) shown += " " + a;
    Outcome run = RunHwcheck(args);
    EXPECT_EQ(run.status, 2) << "hwcheck" << shown;
    EXPECT_EQ(run.out, "") << "hwcheck" << shown;
    EXPECT_EQ(run.err.rfind("hwcheck: ", 0), 0u) << shown << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << shown << ": " << run.err;
    // The search moves forward so that the order of the texts counts. It continues from where the
    // last one began, not from its end, so neighbouring texts may overlap. A missing text is
    // reported and leaves the position unchanged, and the remaining ones are still looked for.
    std::size_t at = 0;
    for (const char* text : says) {
        std::size_t found = run.err.find(text, at);
        EXPECT_NE(found, std::string::npos)
            << "hwcheck" << shown << ": '" << text << "' missing from: " << run.err;
        if (found != std::string::npos) at = found;
    }
}


TEST(HwcheckProcess, WrongCommandLinesExitTwoWithHelp) {
    // Each row gives a command line and the pieces its message must hold: usually the words that
    // were wrong, quoted as typed, and then what would be accepted. Checking pieces instead of
    // whole sentences leaves the wording between them free.
    struct Case {
        std::vector<std::string> args;
        std::vector<const char*> says;  // in the message, in this order
    } cases[] = {
        {{"frob"}, {"unknown subcommand 'frob'", "cpu, memory, run, ram and list"}},
        {{"--bogus"}, {"unknown option '--bogus'", "hwcheck --help"}},
        {{"cpu", "--bogus"}, {"unknown option '--bogus'", "hwcheck --help"}},
        {{"cpu", "extra"}, {"unexpected argument 'extra'", "hwcheck --help"}},
        {{"run", "sse41"}, {"unknown test 'sse41'", "did you mean 'sse4.1'", "hwcheck list"}},
        {{"run", "sse", "nosuch"}, {"unknown test 'nosuch'", "hwcheck list"}},
        {{"run"}, {"needs the names of the tests", "hwcheck list"}},
        {{"run", "sse", "sse"}, {"'sse' is named twice", "--repeat"}},
        {{"--repeat", "0"}, {"--repeat", "'0'", "from 1"}},
        {{"--repeat", "-2"}, {"--repeat", "'-2'"}},
        {{"--duration", "soon"}, {"--duration", "'soon'", "seconds"}},
        {{"--cpus", "2-1"}, {"--cpus 2-1", "ends before it starts"}},
        {{"--cpus", "x"}, {"--cpus x", "0-3,8"}},
        {{"--format", "xml"}, {"--format", "xml"}},
        {{"--json", "--raw"}, {"different output formats", "only one"}},
        {{"run", "sse", "--raw"}, {"--raw", "--json"}},
        {{"--raw", "--per-cpu"}, {"--raw", "--json with --per-cpu"}},
        {{"memory", "--per-cpu"}, {"--per-cpu", "none is chosen", "CPU tests"}},
        {{"run", "board", "--cpus", "0"}, {"--cpus", "none is chosen"}},
        {{"list", "--repeat", "2"}, {"'list'", "run options"}},
        {{"list", "--format", "prometheus"}, {"'list'", "--json"}},
        // One limit for the run count everywhere (it is 32 bits on some
        // platforms), decimal digits only, and the limit named.
        {{"--repeat", "4294967296"}, {"--repeat", "'4294967296'", "from 1 to 1000000000"}},
        {{"--repeat", "1000000001"}, {"--repeat", "from 1 to 1000000000"}},
        {{"--repeat", "0x10"}, {"--repeat", "'0x10'"}},
        {{"--repeat", "00"}, {"--repeat", "'00'"}},
        {{"--duration", "2e9"}, {"--duration", "'2e9'", "at most 1000000000"}},
        {{"--cpus", ""}, {"--cpus", "empty list"}},
        {{"list", "--cpus", ""}, {"--cpus", "empty list"}},
        {{"run", "sse4"}, {"unknown test 'sse4'", "'sse4.1' or 'sse4.2'"}},
        // Outside any ANSI code page: the name comes back as it was given.
        {{"run", "\xE6\xB5\x8B\xE8\xAF\x95"}, {"unknown test '\xE6\xB5\x8B\xE8\xAF\x95'"}},
    };
    for (const Case& c : cases) ExpectRefused(c.args, c.says);
}

#ifndef _WIN32
// A shell line that runs hwcheck with `command` and its output redirected.
// Appended piece by piece: GCC 12 sees a false out-of-bounds copy
// (-Warray-bounds) in a chain of + on a literal as long as a deep build path.
std::string ShellRedirect(const char* command, const char* redirection) {
    // exec replaces the shell with hwcheck, so the status the test sees is hwcheck's own. The path
    // is quoted in case it holds spaces, while the command is not, so that "run sse" splits into
    // two arguments.
    std::string line = "exec \"";
    line += HWCHECK_PATH;
    line += "\" ";
    line += command;
    line += " ";
    line += redirection;
    return line;
}

// Results that cannot be written are an environment error, for every command
// that writes results (/dev/full refuses every write).
TEST(HwcheckProcess, UnwritableOutputExitsTwo) {
    for (const char* command : {"list", "run sse", "cpu --json", "--help", "--version"}) {
        // The options are filled by hand because the program started here is the shell; Hwcheck()
        // would put the binary in its place.
        ChildOptions options;
        options.argv = {"/bin/sh", "-c", ShellRedirect(command, ">/dev/full")};
        Outcome run = RunHwcheck(options);
        EXPECT_EQ(run.status, 2) << command;
        // The text in brackets is the system's wording for a full device, so the message must
        // carry the reason of the failed write and not just the fact that it failed.
        EXPECT_NE(run.err.find("cannot write the results to standard output (No space left"),
                  std::string::npos)
            << command << ": " << run.err;
    }
}
#endif

TEST(HwcheckProcess, HelpAndVersionExitZero) {
    Outcome help = RunHwcheck({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* text : {"--json", "--per-cpu", "--repeat", "list", "Exit status"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    Outcome version = RunHwcheck({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version text is checked by its start only, so a new version number does not break the
    // test.
    EXPECT_EQ(version.out.rfind("hwcheck ", 0), 0u) << version.out;
}

TEST(HwcheckProcess, PerCpuReportsEveryAllowedCpu) {
    std::vector<int> allowed = AllowedCpus();
    ASSERT_FALSE(allowed.empty());
    // The whole set, and a set the child is narrowed to (first and last).
    std::vector<std::vector<int>> sets = {allowed};
    // With one or two CPUs the first and the last already make up the whole set, so the second
    // round is added from three CPUs on. With CPUs 0 to 7 it uses 0 and 7, a set with a gap.
    if (allowed.size() > 2) sets.push_back({allowed.front(), allowed.back()});
    for (const std::vector<int>& set : sets) {
        ChildOptions options = Hwcheck({"cpu", "--per-cpu", "--json"});
        options.cpus = set;
        Outcome run = RunHwcheck(options);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<int> reported;
        for (const rapidjson::Document& doc : JsonLines(run.out)) {
            ASSERT_TRUE(doc.HasMember("cpu") && doc["cpu"].IsInt()) << "report without its CPU";
            reported.push_back(doc["cpu"].GetInt());
            ExpectReport(doc, "CPUCheck", kCpuUtf8, 6);
        }
        // Compares whole vectors: each CPU of the set must be reported once, in the order of the
        // set, and no CPU outside it.
        EXPECT_EQ(reported, set);
    }
}

TEST(HwcheckProcess, PerCpuSingleTestsAndMemoryOnce) {
    std::vector<int> allowed = AllowedCpus();
    ChildOptions options = Hwcheck({"run", "stuck-addr", "sse", "--per-cpu", "--json"});
    // With a single CPU the CPU test gives exactly one result, so the two lines expected below are
    // one for sse and one for stuck-addr. The names are given in the opposite order to show that
    // --per-cpu puts the CPU test first.
    options.cpus = std::vector<int>{allowed.front()};
    Outcome run = RunHwcheck(options);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<rapidjson::Document> docs = JsonLines(run.out);
    ASSERT_EQ(docs.size(), 2u) << run.out;
    // CPU tests run bound first; memory tests follow, bound to no CPU.
    EXPECT_EQ(Str(docs[0], "test"), "sse");
    EXPECT_EQ(docs[0]["cpu"].GetInt(), allowed.front());
    EXPECT_EQ(Str(docs[1], "test"), "stuck-addr");
    EXPECT_FALSE(docs[1].HasMember("cpu"));
}

TEST(HwcheckProcess, CpuOutsideTheAllowedSetIsReported) {
    std::vector<int> allowed = AllowedCpus();
    int inside = allowed.front();
    // A CPU the child may not use: another of this machine's when there is
    // one, else one far beyond any machine.
    int outside = allowed.size() > 1 ? allowed[1] : 4000;
    std::string list = std::to_string(inside) + "," + std::to_string(outside);
    for (const char* format : {"json", "human", "prometheus"}) {
        ChildOptions options = Hwcheck({"cpu", "--cpus", list, "--format", format});
        options.cpus = std::vector<int>{inside};
        Outcome run = RunHwcheck(options);
        // The status is 2 even though the check on the usable CPU passes: a CPU that was asked for
        // and not tested must not look like success.
        EXPECT_EQ(run.status, 2) << format << run.out << run.err;
        EXPECT_NE(run.err.find("could not be used"), std::string::npos) << run.err;
        // Standard error says why in every format, not only where the
        // results went.
        EXPECT_NE(run.err.find("hwcheck: CPU " + std::to_string(outside) + " cannot be used: "),
                  std::string::npos)
            << format << ": " << run.err;
        if (std::string(format) == "prometheus") {
            EXPECT_NE(run.out.find("hwselftest_cpu_pinned{cpu=\"" + std::to_string(outside) +
                                   "\",command=\"cpu --cpus " + list + "\"} 0\n"),
                      std::string::npos)
                << run.out;
        }
        if (std::string(format) == "json") {
            std::vector<rapidjson::Document> docs = JsonLines(run.out);
            // The usable CPU still gets its full report, and the other gets a line of its own with
            // an error text in place of a report. The lines follow the order of the list.
            ASSERT_EQ(docs.size(), 2u) << run.out;
            EXPECT_EQ(docs[0]["cpu"].GetInt(), inside);
            ExpectReport(docs[0], "CPUCheck", kCpuUtf8, 6);
            EXPECT_EQ(docs[1]["cpu"].GetInt(), outside);
            EXPECT_NE(Str(docs[1], "error").find("CPU " + std::to_string(outside)),
                      std::string::npos);
            EXPECT_NE(Str(docs[1], "error").find("may use CPUs " + std::to_string(inside)),
                      std::string::npos)
                << Str(docs[1], "error");
        } else if (std::string(format) == "human") {
            EXPECT_NE(run.out.find("CPU check on CPU " + std::to_string(inside) + ": passed"),
                      std::string::npos)
                << run.out;
            EXPECT_NE(run.out.find("NOT TESTED: CPU " + std::to_string(outside)), std::string::npos)
                << run.out;
        }
    }
}

TEST(HwcheckProcess, SoakCountsItsRuns) {
    Outcome run = RunHwcheck({"cpu", "--repeat", "3", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<rapidjson::Document> docs = JsonLines(run.out);
    // Three runs and the summary that closes a soak. The summary is recognised by its position,
    // after the last run, and has no class of its own to check.
    ASSERT_EQ(docs.size(), 4u) << run.out;
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(docs[i]["run"].GetUint(), i + 1);
        EXPECT_EQ(Str(docs[i], "class"), "CPUCheck");
    }
    EXPECT_EQ(docs[3]["runs"].GetUint(), 3u);
    EXPECT_EQ(docs[3]["passed"].GetUint(), 3u);
    EXPECT_EQ(docs[3]["failed"].GetUint(), 0u);
    EXPECT_FALSE(docs[3]["cancelled"].GetBool());

    Outcome human = RunHwcheck({"cpu", "--repeat", "2"});
    EXPECT_EQ(human.status, 0);
    EXPECT_NE(human.out.find("Run 2 of 2: passed"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("2 of 2 runs passed"), std::string::npos) << human.out;
}

TEST(HwcheckProcess, SoakForADuration) {
    auto start = std::chrono::steady_clock::now();
    Outcome run = RunHwcheck({"run", "stuck-addr", "--duration", "0.3", "--json"});
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<rapidjson::Document> docs = JsonLines(run.out);
    // At least two runs and the summary. A single run would not show that the soak repeats the
    // test until the time is up.
    ASSERT_GE(docs.size(), 3u) << run.out;
    const rapidjson::Value& summary = docs.back();
    ASSERT_TRUE(summary.HasMember("runs")) << run.out;
    EXPECT_EQ(summary["runs"].GetUint(), docs.size() - 1);
    EXPECT_EQ(summary["passed"].GetUint(), docs.size() - 1);
    // The soak's own clock must reach the requested time, and so must the clock of this test,
    // which also includes starting and ending the process. Neither has an upper bound, because the
    // last run may end late on a loaded machine.
    EXPECT_GE(summary["seconds"].GetDouble(), 0.3);
    EXPECT_GE(seconds, 0.3);
}

// Colour and progress belong to terminals: each is checked with its stream
// on a pseudo-terminal and on a pipe (on the pipe only where the platform
// has no terminal a test can read back, see kChildTerminals).
TEST(HwcheckProcess, ColourOnlyOnATerminalWithoutNoColor) {
    // The first row is the one that expects colour. Each of the other two changes one condition,
    // NO_COLOR or the terminal, and must lose the colour by that alone.
    struct Case {
        bool terminal;
        bool noColor;
        bool colour;
    } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        if (c.terminal && !kChildTerminals) continue;
        ChildOptions options = Hwcheck({"run", "sse"});
        options.stdoutTerminal = c.terminal;
        // A fixed terminal type keeps the result independent of the TERM under which the tests
        // were started.
        options.setEnv = {"TERM=xterm"};
        if (c.noColor) options.setEnv.push_back("NO_COLOR=1");
        Outcome run = RunHwcheck(options);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("pass"), std::string::npos) << run.out;
        // Looks for the whole coloured word, with the green code before it and the reset after it,
        // and compares the finding with the row. The plain search above covers the rows without
        // colour, where the word must still be there.
        EXPECT_EQ(run.out.find("\033[32mpass\033[0m") != std::string::npos, c.colour)
            << "terminal " << c.terminal << ", NO_COLOR " << c.noColor << ": " << run.out;
    }
}

// "about 45%" after the text, as the progress line estimates it.
bool HasPercent(const std::string& err, const std::string& before) {
    // The progress line is redrawn, so the text can appear many times and some of them may carry
    // no estimate. Each place is tried in turn until one is followed by digits and a percent sign.
    // In "random, about 45%" the digits start at the 4 and end before the sign; "about %" has no
    // digits and does not count.
    for (std::size_t at = err.find(before); at != std::string::npos;
         at = err.find(before, at + 1)) {
        std::size_t digits = at + before.size();
        std::size_t end = digits;
        while (end < err.size() && std::isdigit(static_cast<unsigned char>(err[end]))) ++end;
        if (end > digits && end < err.size() && err[end] == '%') return true;
    }
    return false;
}

TEST(HwcheckProcess, ProgressOnlyOnATerminal) {
    // The same command is run with standard error on a terminal and on a pipe. Standard output is
    // a pipe both times and must hold exactly the one result line, which shows that progress stays
    // on its own stream.
    for (bool terminal : {true, false}) {
        if (terminal && !kChildTerminals) continue;
        ChildOptions options = Hwcheck({"run", "random", "--json"});
        options.stderrTerminal = terminal;
        options.setEnv = {"TERM=xterm"};
        Outcome run = RunHwcheck(options);
        EXPECT_EQ(run.status, 0);
        if (terminal) {
            EXPECT_NE(run.err.find("random"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(" s"), std::string::npos) << "no elapsed time: " << run.err;
            EXPECT_TRUE(HasPercent(run.err, "random, about ")) << "how far: " << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
        EXPECT_EQ(JsonLines(run.out).size(), 1u) << "progress mixed into the results";
    }
}

TEST(HwcheckProcess, ProgressNamesTheTestTheMemoryCheckIsIn) {
    // The check is one call; its random test, the fifth, takes nearly all
    // of its time, and every redraw after the first falls in it.
    if (!kChildTerminals) GTEST_SKIP() << "no terminal that a test can read back here";
    ChildOptions options = Hwcheck({"memory", "--json"});
    options.stderrTerminal = true;
    options.setEnv = {"TERM=xterm"};
    Outcome run = RunHwcheck(options);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(HasPercent(run.err, "memory check: random (test 5 of 9), about ")) << run.err;
    EXPECT_EQ(run.err.find("(test 6 of 9)"), std::string::npos)
        << "past the random test: " << run.err;
}

// --- --output --------------------------------------------------------------

// A directory of its own for one test, removed at the end.
class ScratchDir {
public:
    // The clock count in the name keeps a directory left over from an earlier run, or one made by
    // another row of the same test, from being used again. Without it the checks on the
    // directory's contents could see old files.
    explicit ScratchDir(const std::string& name)
        : path_(std::filesystem::path(::testing::TempDir()) /
                ("hwcheck-" + name + "-" + std::to_string(std::chrono::steady_clock::now()
                                                              .time_since_epoch()
                                                              .count()))) {
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        // The overload with an error code does not throw for a file that cannot be removed. An
        // exception out of a destructor would end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // The names directly in the directory, sorted because the iteration order is unspecified.
    // Comparing the result with a list of one name also shows that no temporary file is left.
    std::vector<std::string> names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

// Reads the bytes unchanged; text mode would turn "\r\n" into "\n" on Windows. A file that cannot
// be opened gives an empty string, so the search for the wanted text fails in the caller.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    // The stream is a temporary that closes at the end of this statement, so the text is in the
    // file before the child is started.
    std::ofstream(path, std::ios::binary) << text;
}

// The file is replaced whatever the outcome: a pass, a CPU that could not be
// used (2); the failure and the cancel are the end-to-end test's. Nothing
// goes to standard output, no temporary file stays behind.
TEST(HwcheckProcess, OutputFileIsReplacedWhateverTheOutcome) {
    std::vector<int> allowed = AllowedCpus();
    // A list whose first CPU can be used and whose second cannot, since the child is bound to the
    // first one below. It gives "0,1" or, where one CPU is allowed, "0,4000".
    std::string unusable =
        std::to_string(allowed.front()) + "," + std::to_string(allowed.size() > 1 ? allowed[1] : 4000);
    struct Case {
        std::vector<std::string> args;
        int status;
        // A piece of the new content that fits the row's format and outcome. For the unusable CPU
        // it is any sample that ends in 0; the other rows name the result of the test itself.
        std::string wanted;
    } cases[] = {
        {{"run", "sse", "--format", "prometheus"}, 0,
         "hwselftest_item_passed{check=\"cpu\",item=\"sse\",cpu=\"any\",command=\"run sse\"} 1\n"},
        {{"cpu", "--cpus", unusable, "--format", "prometheus"}, 2, "} 0\n"},
        {{"run", "sse", "--json"}, 0, "{\"test\":\"sse\",\"code\":0,"},
        {{"run", "sse"}, 0, "  pass "},
        {{"ram", "--size", "8M", "--threads", "1", "--format", "prometheus"}, 0,
         "hwselftest_ram_passed{command=\"ram --size 8M --threads 1\"} 1\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir("output");
        std::string path = dir.file("hwcheck.prom");
        // The old content marks the file. If it is still found after the run, hwcheck has appended
        // to the file or left it alone instead of replacing it.
        WriteFile(path, "stale\n");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--output", path});
        ChildOptions options = Hwcheck(args);
        options.cpus = std::vector<int>{allowed.front()};
        Outcome run = RunHwcheck(options);
        std::string what = c.args.front() + " " + c.args[1];
        EXPECT_EQ(run.status, c.status) << what << ": " << run.err;
        EXPECT_EQ(run.out, "") << what;
        std::string text = ReadFile(path);
        EXPECT_EQ(text.find("stale"), std::string::npos) << what;
        EXPECT_NE(text.find(c.wanted), std::string::npos) << what << ": " << text;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"hwcheck.prom"}) << what;
#ifndef _WIN32
        // Readable by others (node_exporter runs as a user of its own).
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // 0044 holds the read bits of the group and of others. A mode of 0644 keeps both, while
        // 0600, which temporary files often get, leaves 0.
        EXPECT_EQ(st.st_mode & 0044, 0044u) << what << std::oct << st.st_mode;
#endif
    }
}

TEST(HwcheckProcess, OutputFileThatCannotBeMadeRunsNothing) {
    ScratchDir dir("unwritable");
    // The parent directory is not created, so the file cannot be made. The empty directory at the
    // end shows that hwcheck did not create the missing parent either.
    std::string path = dir.file("missing-directory") + "/hwcheck.prom";
    Outcome run = RunHwcheck({"memory", "--format", "prometheus", "--output", path});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("hwcheck: --output " + path + ": cannot create a file in "),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(dir.names().empty());
}

// True once a complete line has arrived. Half a line does not count, so a test that waits on this
// knows that the first result has been written out.
bool HasLine(const std::string& text) {
    return text.find('\n') != std::string::npos;
}

// The tests that call Child::Interrupt() build their options here. Those that end the child with
// Terminate() use Hwcheck() directly.
ChildOptions Interruptible(std::vector<std::string> args) {
    ChildOptions options = Hwcheck(std::move(args));
    options.interruptible = true;
    return options;
}

// A soak of one slow test: the first result line says the soak is under way;
// a Ctrl-C from then on lands in a run of the test, unless it comes in the
// moment between two runs, which a loaded machine can stretch. Runs the soak
// until a Ctrl-C has landed in a run (at most three times) and returns its
// output; the soak cancelled between runs must still end as cancelled.
struct Interrupted {
    std::string out, err;
    int status = -1;
};
Interrupted CtrlCInARun(const std::vector<std::string>& args, bool json) {
    // Keeps the output of the latest attempt. The child belongs to one pass of the loop, so its
    // streams and status are copied here before it is destroyed.
    Interrupted last;
    for (int attempt = 0; attempt < 3; ++attempt) {
        Child child(Interruptible(args));
        EXPECT_TRUE(child.ReadUntil([&] { return HasLine(child.out()); }, 60)) << child.err();
        child.Interrupt();
        last.status = child.Wait(60);
        last.out = child.out();
        last.err = child.err();
        EXPECT_EQ(last.status, 130) << last.out << last.err;
        // Tells where the Ctrl-C landed. In JSON a cancelled run has a line of its own, so the
        // usual output is a completed run, the cancelled one and the summary, three lines; between
        // runs the middle one is absent and two remain. In the human format the cancel code 0x7015
        // appears only when a test was stopped.
        const bool inARun = json ? JsonLines(last.out).size() != 2
                                 : last.out.find("0x7015") != std::string::npos;
        if (inARun) return last;
        // The first letter is left out so that both "Cancelled" and "cancelled" match.
        EXPECT_NE(last.out.find("ancelled"), std::string::npos) << last.out;
    }
    ADD_FAILURE() << "three Ctrl-Cs in a row landed between two runs";
    return last;
}

TEST(HwcheckProcess, CtrlCCancelsTheRunningMemoryTest) {
    Interrupted run = CtrlCInARun({"run", "random", "--repeat", "1000", "--json"}, true);
    std::vector<rapidjson::Document> docs = JsonLines(run.out);
    // The first run completed, since its line was waited for; the second was stopped; the third
    // line is the summary. The summary counts one run, so a cancelled test is neither a pass nor a
    // failure in it.
    ASSERT_EQ(docs.size(), 3u) << run.out;
    EXPECT_EQ(docs[0]["code"].GetUint(), 0u);
    EXPECT_EQ(docs[1]["code"].GetUint(), 0x7015u);
    EXPECT_EQ(Str(docs[1], "token"), "{MEMORY_MSG_CANCLE_FAILED}");
    EXPECT_FALSE(docs[1]["passed"].GetBool());
    EXPECT_TRUE(docs[2]["cancelled"].GetBool());
    EXPECT_EQ(docs[2]["runs"].GetUint(), 1u) << "the cancelled run does not count";
    EXPECT_NE(run.err.find("cancelled"), std::string::npos) << run.err;
}

TEST(HwcheckProcess, CtrlCForPeopleSaysCancelled) {
    Interrupted run = CtrlCInARun({"run", "random", "--repeat", "1000"}, false);
    EXPECT_NE(run.out.find("cancelled"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("0x7015 (28693)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Cancelled by Ctrl-C"), std::string::npos) << run.out;
}

TEST(HwcheckProcess, SecondCtrlCExitsAtOnce) {
    // The memory check cannot be interrupted: the first Ctrl-C only asks to
    // stop after it, the second must not wait for it. Under wine a check
    // takes some 50 ms, so the second Ctrl-C can arrive after the check it
    // was meant for has ended and the soak has closed normally; such a try
    // proves nothing either way and is made again (Linux fails after eight).
    for (int attempt = 1;; ++attempt) {
        // A thousand runs are far more than can finish before the signals come. Each attempt
        // starts a child of its own, since one that has been interrupted cannot be used again.
        Child child(Interruptible({"memory", "--repeat", "1000", "--json"}));
        ASSERT_TRUE(child.ReadUntil([&] { return HasLine(child.out()); }, 60)) << child.err();
        // A moment's wait puts the first Ctrl-C inside a later check, which
        // the note then confirms.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        child.Interrupt();
        // The second Ctrl-C is sent only after the note for the first has been read. Sent earlier,
        // the two could reach hwcheck before it had dealt with the first one.
        ASSERT_TRUE(
            child.ReadUntil([&] { return child.err().find("again") != std::string::npos; }, 60))
            << child.err();
        EXPECT_NE(child.err().find("after the memory check in progress"), std::string::npos)
            << child.err();
        child.Interrupt();
        EXPECT_EQ(child.Wait(60), 130) << child.err();
        // The soak's summary means the check had ended when the second
        // Ctrl-C was handled (its note may still follow, from the exit).
        const bool lateSecond = child.out().find("\"runs\"") != std::string::npos;
        // Seven late attempts are repeated in silence. The eighth goes on to the checks below,
        // where the summary in the output makes it fail, or to the skip on Windows.
        if (lateSecond && attempt < 8) continue;
#ifdef _WIN32
        // A console event takes long enough under wine that every try may
        // lose; the behaviour is the same code as on Linux, where a check
        // lasts about a second and no try is lost.
        if (lateSecond) GTEST_SKIP() << "every second Ctrl-C came after its check had ended";
#endif
        EXPECT_NE(child.err().find("second Ctrl-C"), std::string::npos) << child.err();
        // Exited within the check: the soak's summary, which follows the
        // check that the first Ctrl-C lets finish, never came; every line is
        // a report.
        EXPECT_EQ(child.out().find("\"runs\""), std::string::npos) << child.out();
        for (const std::string& line : Lines(child.out())) {
            EXPECT_NE(line.find("\"class\":\"MemCheck\""), std::string::npos) << line;
        }
        break;
    }
}

// Ctrl-C between two runs of a soak: the run that would have come next
// never starts and shows no line; every run shown completed. (A CPU check
// cannot be interrupted, so every run here either completes or never
// starts.)
TEST(HwcheckProcess, CtrlCStartsNoFurtherRun) {
    Child child(Interruptible({"cpu", "--repeat", "1000000"}));
    ASSERT_TRUE(child.ReadUntil([&] { return HasLine(child.out()); }, 60)) << child.err();
    child.Interrupt();
    EXPECT_EQ(child.Wait(60), 130) << child.err();
    std::vector<std::string> lines = Lines(child.out());
    // The shortest output has one run, the summary and the cancel line. The assertion also keeps
    // lines.size() - 2 from wrapping around below.
    ASSERT_GE(lines.size(), 3u) << child.out();
    std::size_t runs = 0;
    for (const std::string& line : lines)
        if (line.rfind("Run ", 0) == 0) {
            ++runs;
            EXPECT_NE(line.find(": passed ("), std::string::npos) << line;
        }
    // The text stops before the plural, so it fits both "1 of 1 run" and "12 of 12 runs". Using
    // the counted lines for both numbers ties the summary to what was shown: a started but
    // unreported run would make them differ.
    std::string summary = std::to_string(runs) + " of " + std::to_string(runs) + " run";
    EXPECT_EQ(lines[lines.size() - 2].rfind(summary, 0), 0u) << child.out();
    EXPECT_EQ(lines.back(), "Cancelled by Ctrl-C.");
}

// A cancelled soak's Prometheus file keeps the completed runs' results.
TEST(HwcheckProcess, CancelledSoakFileKeepsTheCompletedRuns) {
    ScratchDir dir("cancelled");
    std::string path = dir.file("hwcheck.prom");
    // The results go to a file at the end, so there is no first line to wait for. One run is timed
    // instead, and the wait is two and a half times that: 400 ms for a run gives one second, when
    // two runs should be complete.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunHwcheck({"run", "random"}).status, 0);
    auto oneRun = std::chrono::steady_clock::now() - start;
    Child child(Interruptible({"run", "random", "--repeat", "1000", "--format", "prometheus",
                               "--output", path}));
    // Well into the third run or later.
    std::this_thread::sleep_for(oneRun * 5 / 2);
    child.Interrupt();
    EXPECT_EQ(child.Wait(60), 130) << child.err();
    std::string text = ReadFile(path);
    // The label keeps --repeat but drops --format and --output, so it names what was run and not
    // how it was written.
    const std::string labels = "{check=\"memory\",item=\"random\",cpu=\"any\",command=\"run random --repeat 1000\"}";
    EXPECT_NE(text.find("hwselftest_item_passed" + labels + " 1\n"), std::string::npos) << text;
    // The zero must come from the completed runs. The run in progress was stopped, and its cancel
    // code must not replace their result; the cancel is recorded in the separate sample below.
    EXPECT_NE(text.find("hwselftest_item_result_code" + labels + " 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("hwselftest_cancelled{command=\"run random --repeat 1000\"} 1\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"hwcheck.prom"});
}

// The run count is decimal however it is written: 010 is ten runs.
TEST(HwcheckProcess, RepeatCountsAreDecimal) {
    // Read as octal, 010 would be 8 runs and 09 would not be a number at all. The line count below
    // is the given runs and the summary, so 11 and 10.
    for (const auto& [given, runs] : {std::pair<const char*, unsigned>{"010", 10}, {"09", 9}}) {
        Outcome run = RunHwcheck({"run", "sse", "--repeat", given, "--json"});
        EXPECT_EQ(run.status, 0) << given << ": " << run.err;
        std::vector<rapidjson::Document> docs = JsonLines(run.out);
        ASSERT_EQ(docs.size(), runs + 1) << given << ": " << run.out;
        EXPECT_EQ(docs.back()["runs"].GetUint(), runs) << given;
    }
}

#ifndef _WIN32
TEST(HwcheckProcess, ClosedStandardOutputExitsTwo) {
    for (const char* command : {"--version", "--help", "cpu"}) {
        ChildOptions options;
        // >&- starts hwcheck with standard output closed, so the first write fails with the
        // system's "Bad file descriptor". The cpu command is included because there the tests
        // themselves could pass and still leave no result.
        options.argv = {"/bin/sh", "-c", ShellRedirect(command, ">&-")};
        Outcome run = RunHwcheck(options);
        EXPECT_EQ(run.status, 2) << command << ": " << run.err;
        EXPECT_NE(run.err.find("cannot write the results to standard output (Bad file"),
                  std::string::npos)
            << command << ": " << run.err;
    }
}

// A reader that goes away: no SIGPIPE death, the write's own reason, status
// 2 as on Windows, and nothing more run after the failed write (a soak of a
// minute ends at once). The shell reports hwcheck's status on standard error.
TEST(HwcheckProcess, ClosedPipeStopsTheRunWithStatusTwo) {
    const char* commands[] = {
        "run stuck-addr --duration 60 --json",
        "cpu --per-cpu --duration 60 --json",
        "run sse --duration 60",
    };
    for (const char* command : commands) {
        ChildOptions options;
        // head leaves after ten bytes, which closes the reading end while hwcheck is still
        // running. The status of a pipeline is that of its last command, so run.status would be
        // head's; the subshell therefore prints hwcheck's status on standard error.
        options.argv = {"/bin/sh", "-c",
                        std::string("( \"") + HWCHECK_PATH + "\" " + command +
                            "; echo \"status $?\" >&2 ) | head -c 10 >/dev/null"};
        auto start = std::chrono::steady_clock::now();
        // The limit of 50 seconds is shorter than the 60 second soak, so a soak that ignores the
        // failed write is also caught here. The bound of 30 seconds below leaves ample room for a
        // slow machine.
        Outcome run = RunHwcheck(options, 50);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 30) << command << ": the soak ran on";
        EXPECT_NE(run.err.find("(Broken pipe)"), std::string::npos) << command << ": " << run.err;
        EXPECT_NE(run.err.find("status 2\n"), std::string::npos) << command << ": " << run.err;
    }
}

// SIGTERM stops at the next safe point as Ctrl-C does: the memory test in
// progress is cancelled, the summary written, the status 128 + SIGTERM.
TEST(HwcheckProcess, SigtermStopsLikeCtrlC) {
    Child child(Hwcheck({"run", "random", "--repeat", "1000", "--json"}));
    ASSERT_TRUE(child.ReadUntil([&] { return HasLine(child.out()); }, 60)) << child.err();
    child.Terminate();
    // 128 + 15, the value a shell shows for a process ended by SIGTERM. Here it is checked
    // together with the summary, which a process killed outright could not have written.
    EXPECT_EQ(child.Wait(60), 143) << child.out() << child.err();
    std::vector<rapidjson::Document> docs = JsonLines(child.out());
    ASSERT_EQ(docs.size(), 3u) << child.out();
    EXPECT_EQ(docs[1]["code"].GetUint(), 0x7015u);
    EXPECT_TRUE(docs[2]["cancelled"].GetBool());
    EXPECT_NE(child.err().find("SIGTERM"), std::string::npos) << child.err();
}

TEST(HwcheckProcess, SigtermEndsAPrometheusSoakWithItsExposition) {
    Child child(Hwcheck({"run", "stuck-addr", "--duration", "60", "--format", "prometheus"}));
    // There is no result line to wait for in this format: a repeated line for each run would give
    // the same series twice. A fixed wait lets the soak begin before the signal is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    child.Terminate();
    EXPECT_EQ(child.Wait(60), 143) << child.err();
    // The newline in front anchors the sample at the start of a line. The whole label is compared,
    // so --duration must be in it and --format must not.
    EXPECT_NE(child.out().find(
                  "\nhwselftest_cancelled{command=\"run stuck-addr --duration 60\"} 1\n"),
              std::string::npos)
        << child.out();
    EXPECT_NE(child.err().find("cancelled with SIGTERM"), std::string::npos) << child.err();
}
#endif

#ifdef HWCHECK_REFUSE_PRELOAD
// A memory test without its buffer (every 2 MiB request refused): the memory
// was not tested, which must not read as bad memory in any format.
TEST(HwcheckProcess, MemoryTestWithoutBufferIsAnErrorNotAFailure) {
    // Runs hwcheck with a library loaded ahead of the others and a variable that tells it what to
    // refuse. HWCHECK_REFUSE_PRELOAD is joined to the literal before it, so the build must define
    // it as a quoted string.
    auto refused = [](std::vector<std::string> args) {
        ChildOptions options = Hwcheck(std::move(args));
        options.setEnv = {"LD_PRELOAD=" HWCHECK_REFUSE_PRELOAD, "HWSELFTEST_REFUSE=buffer"};
        return RunHwcheck(options);
    };
    Outcome json = refused({"run", "sse", "board", "--json"});
    // 3 is kept apart from the other statuses: the command line was accepted and nothing was found
    // faulty, but part of the work was not done. sse needs no such buffer and still passes in the
    // same run.
    EXPECT_EQ(json.status, 3) << json.err;
    std::vector<rapidjson::Document> docs = JsonLines(json.out);
    ASSERT_EQ(docs.size(), 2u) << json.out;
    EXPECT_EQ(Str(docs[0], "status"), "passed");
    EXPECT_EQ(Str(docs[1], "status"), "error");
    EXPECT_EQ(docs[1]["code"].GetUint(), 0x7001u);
    EXPECT_NE(json.err.find("not tested"), std::string::npos) << json.err;

    Outcome prometheus = refused({"memory", "--format", "prometheus"});
    EXPECT_EQ(prometheus.status, 3) << prometheus.err;
    Exposition e;
    ReadExposition(prometheus.out, &e);
    // The pass families must be absent altogether. A sample of 0 would read as a failed check, so
    // the error code is the one that tells what happened.
    EXPECT_EQ(e.familySamples.count("hwselftest_check_passed"), 0u) << prometheus.out;
    EXPECT_EQ(e.familySamples.count("hwselftest_item_passed"), 0u) << prometheus.out;
    EXPECT_EQ(
        e.samples["hwselftest_check_error_code{check=\"memory\",cpu=\"any\",command=\"memory\"}"],
        0x7001);

    Outcome human = refused({"memory"});
    EXPECT_EQ(human.status, 3) << human.err;
    EXPECT_NE(human.out.find("NOT TESTED"), std::string::npos) << human.out;
    EXPECT_EQ(human.out.find("FAIL"), std::string::npos) << human.out;
}
#endif

// --- hwcheck ram ---------------------------------------------------------

TEST(HwcheckRam, SmallRunInEveryFormat) {
    Outcome json = RunHwcheck({"ram", "--size", "8M", "--threads", "2", "--json", "--seed", "7"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::vector<rapidjson::Document> lines = JsonLines(json.out);
    ASSERT_EQ(lines.size(), 9u) << json.out;  // eight default algorithms, the summary
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        for (const char* key : {"pass", "bytes", "seconds", "faults"})
            EXPECT_TRUE(lines[i].HasMember(key) && lines[i][key].IsNumber()) << key;
        // The bytes count what an algorithm moved, not the size of the buffer. It goes over the
        // memory more than once, so the figure must be above 8 MiB, which is 8388608.
        EXPECT_GT(lines[i]["bytes"].GetUint64(), 8u << 20) << Str(lines[i], "test");
    }
    const rapidjson::Value& summary = lines.back();
    EXPECT_EQ(Str(summary, "status"), "passed");
    EXPECT_EQ(summary["size"].GetUint64(), 8u << 20);
    // hwcheck does not use more threads than the CPUs it may run on, so on a machine with one
    // allowed CPU the summary says 1 although 2 were asked for.
    EXPECT_EQ(summary["threads"].GetUint(), std::min<std::size_t>(2, AllowedCpus().size()));
    // The seed comes back as a 64-bit value with its leading zeros, whichever way it was typed, so
    // 7 is shown with sixteen digits.
    EXPECT_EQ(Str(summary, "seed"), "0x0000000000000007");

    Outcome prometheus = RunHwcheck({"ram", "--size", "8M", "--threads", "2", "--tests",
                                     "own-address,block-move", "--format", "prometheus"});
    ASSERT_EQ(prometheus.status, 0) << prometheus.err;
    Exposition e;
    ReadExposition(prometheus.out, &e);
    // The label lists the options in an order of hwcheck's own: --tests comes before --threads
    // here although it was given after it. Two spellings of one command thus give the same series.
    const std::string command = "command=\"ram --size 8M --tests own-address,block-move --threads 2\"";
    EXPECT_EQ(e.samples["hwselftest_ram_passed{" + command + "}"], 1);
    EXPECT_EQ(e.samples["hwselftest_ram_faults{test=\"own-address\"," + command + "}"], 0);
    EXPECT_EQ(e.familySamples["hwselftest_ram_faults"], 2);
    EXPECT_GT(e.samples["hwselftest_ram_bytes_tested{" + command + "}"], 0);

    Outcome human = RunHwcheck({"ram", "--size", "8M", "--threads", "1", "--tests", "modulo-20"});
    ASSERT_EQ(human.status, 0) << human.err;
    EXPECT_NE(human.out.find("modulo-20"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("RAM test: passed, 8 MiB"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("EDAC"), std::string::npos) << "the EDAC counters go unmentioned";
}

TEST(HwcheckRam, WrongCommandLinesExitTwo) {
    // Like the table for the other subcommands, with messages that also say what would work: the
    // memory available now, a test name that exists, or --passes where --repeat was given.
    struct Case {
        std::vector<std::string> args;
        std::vector<const char*> says;  // in the message, in this order
    } cases[] = {
        {{"ram"}, {"needs --size", "is available now", "hwcheck may take"}},
        {{"ram", "--size", "900T"}, {"more than there is", "is available now", "--size "}},
        {{"ram", "--size", "12Q"}, {"'12Q' is not a size", "--size 1G"}},
        {{"ram", "--size", "150%"}, {"'150%'", "100%"}},
        {{"ram", "--size", "1M", "--tests", "march"}, {"unknown RAM test 'march'", "march-solid"}},
        {{"ram", "--size", "1M", "--threads", "100000"}, {"--threads 100000", "or fewer"}},
        {{"ram", "--size", "1M", "--threads", "0"}, {"--threads", "'0'", "from 1 up"}},
        {{"ram", "--size", "1M", "--passes", "0"}, {"--passes", "'0'", "passes from 1 to 1000000000"}},
        {{"ram", "--size", "1M", "--passes", "1000000001"}, {"--passes", "to 1000000000"}},
        {{"ram", "--size", "1M", "--raw"}, {"--raw", "--json"}},
        {{"ram", "--size", "1M", "--repeat", "2"}, {"--passes"}},
        {{"ram", "--size", "1M", "--seed", "x1"}, {"--seed 'x1'", "hexadecimal"}},
    };
    for (const Case& c : cases) ExpectRefused(c.args, c.says);
}

TEST(HwcheckRam, CtrlCStopsWithinATenthOfASecond) {
    Child child(Interruptible(
        {"ram", "--size", "32M", "--threads", "2", "--passes", "100000", "--json"}));
    ASSERT_TRUE(child.ReadUntil([&] { return HasLine(child.out()); }, 60)) << child.err();
    // The time runs from the signal to the moment the summary is read, so it includes the way
    // through the pipe but not the end of the process. That is checked afterwards with a wait of
    // its own.
    auto sent = std::chrono::steady_clock::now();
    child.Interrupt();
    ASSERT_TRUE(child.ReadUntil(
        [&] { return child.out().find("\"summary\"") != std::string::npos; }, 60))
        << child.err();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_LT(seconds, 0.1) << "the summary came " << seconds << " s after Ctrl-C";
    EXPECT_EQ(child.Wait(60), 130) << child.err();
    std::vector<rapidjson::Document> lines = JsonLines(child.out());
    ASSERT_GE(lines.size(), 2u);
    // The line before the summary belongs to the algorithm that was stopped, and it is marked so
    // that its figures are not taken for a full step. At least two lines are asserted first, which
    // keeps the index in range.
    EXPECT_TRUE(lines[lines.size() - 2]["cancelled"].GetBool()) << "the step in progress";
    EXPECT_EQ(Str(lines.back(), "status"), "cancelled");
    EXPECT_NE(child.err().find("cancelled"), std::string::npos) << child.err();
}

#ifndef _WIN32
// A user's lock limit (8 MiB on Debian 12) below the size: everything is
// tested, and hwcheck says how much is locked, why, and what it means.
TEST(HwcheckRam, LockLimitIsSaidAndTheWholeSizeTested) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's mlock locks nothing and always succeeds";
#endif
    ChildOptions options =
        Hwcheck({"ram", "--size", "16M", "--threads", "1", "--tests", "own-address", "--json"});
    // Half of the 16 MiB asked for, so a part of the memory is locked and a part is not. The limit
    // is set on the child through its options.
    options.lockLimit = 8ul << 20;
    Outcome run = RunHwcheck(options);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* text : {"only 8 MiB of the 16 MiB is locked", "RLIMIT_MEMLOCK", "8 MiB",
                             "Debian 12", "tested all the same", "swapped out", "ulimit -l"})
        EXPECT_NE(run.err.find(text), std::string::npos) << "'" << text << "' in: " << run.err;
    std::vector<rapidjson::Document> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    // The expected figure comes from the library's own plan for this algorithm over the full 16
    // MiB. Had hwcheck tested just the locked half, the count would be lower.
    EXPECT_EQ(lines[0]["bytes"].GetUint64(),
              hwselftest_ram_planned_bytes(HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_OWN_ADDRESS), 16u << 20))
        << "all 16 MiB tested";
    EXPECT_EQ(lines[1]["size"].GetUint64(), 16u << 20);
    // The locked part must reach the limit exactly. The summary gives size, locked part and limit
    // as separate numbers, so a reader can tell that the difference was tested without being
    // locked.
    EXPECT_EQ(lines[1]["locked"].GetUint64(), 8u << 20);
    EXPECT_EQ(lines[1]["lockLimit"].GetUint64(), 8u << 20);
}

TEST(HwcheckRam, ProgressLineShowsBytesRateAndTimeLeft) {
    ChildOptions options =
        Hwcheck({"ram", "--size", "32M", "--threads", "1", "--tests", "modulo-20", "--passes",
                 "4", "--json"});
    options.stderrTerminal = true;
    options.setEnv = {"TERM=xterm"};
    Outcome run = RunHwcheck(options);
    ASSERT_EQ(run.status, 0) << run.err;
    // The pieces of the progress line: pass number and total, the algorithm's name, the data done,
    // the rate and the time left. Each is searched on its own, since the numbers between them
    // differ from run to run.
    for (const char* text : {"RAM test, pass ", " of 4", "modulo-20", "GB done", "GB/s", "s left"})
        EXPECT_NE(run.err.find(text), std::string::npos) << "'" << text << "' in: " << run.err;
    // One algorithm in each of four passes and the summary make five lines.
    EXPECT_EQ(JsonLines(run.out).size(), 4u + 1) << "progress mixed into the results";
}
#endif

}  // namespace
}  // namespace hwselftest::testing
