// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/start_line.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "hwselftest_ram.h"
#include "report/json_allocator.h"

namespace hwcheck {
namespace {

using Buffer = hwselftest::JsonStringBuffer;
using Writer = hwselftest::JsonWriter<Buffer>;

// Passing the length keeps a value whole even if it holds a NUL byte, and saves the writer a
// strlen.
void Text(Writer& w, const char* key, const std::string& value) {
    w.Key(key);
    w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

}  // namespace

std::string UtcTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // The calendar of <chrono>, not gmtime: a 32-bit time_t ends in 2038.
    const auto ms = time_point_cast<milliseconds>(time);
    // floor, unlike a truncating cast, rounds down for times before 1970 as well, so the time of
    // day taken from the difference is never negative.
    const auto day = floor<days>(ms);
    const year_month_day date(day);
    const hh_mm_ss<milliseconds> clock(ms - day);
    char text[48];
    // Fields are zero-padded to a fixed width: 1500 ms after the epoch gives
    // "1970-01-01T00:00:01.500Z".
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()),
                  static_cast<int>(clock.subseconds().count()));
    return text;
}

std::string RamStartLine(const RamStartFacts& f) {
    Buffer buffer;
    Writer w(buffer);
    w.StartObject();
    Text(w, "start", "ram");
    Text(w, "version", f.version);
    Text(w, "startTime", UtcTime(f.start));
    w.Key("size");
    w.Uint64(f.size);
    w.Key("threads");
    w.Uint64(f.threads);
    Text(w, "cpus", f.cpus);
    char seed[24];
    // The seed goes out as a hex string because many JSON readers hold numbers as doubles, which
    // lose integers above 2^53. The text takes 18 characters and a NUL, within the 24 bytes.
    std::snprintf(seed, sizeof seed, "0x%016" PRIx64, f.seed);
    Text(w, "seed", seed);
    w.Key("tests");
    w.StartArray();
    // Turns the bit mask into names, in index order whatever order the tests were asked for in.
    for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a)
        if (f.tests & HWSELFTEST_RAM_TEST(a)) w.String(hwselftest_ram_name(a));
    w.EndArray();
    w.Key("passes");
    if (f.passes)
        w.Uint64(f.passes);
    else
        w.Null();
    w.Key("duration");
    // An absent duration is written as null, so the key is present in every line; a given one is
    // rounded to milliseconds, 1.23456 becoming 1.235.
    if (f.duration)
        w.Double(std::round(*f.duration * 1000) / 1000);
    else
        w.Null();
    Text(w, "kernel", f.kernel);
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace hwcheck
