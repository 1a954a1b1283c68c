// SPDX-License-Identifier: Apache-2.0
// What hwcheck learns about the processor: the decoding of CPUID and of what
// the OS gives, the numbering of Windows processor groups, the Linux readers
// over a sysfs and procfs tree made here, and on this machine's processor
// that the places agree with themselves and the CPU numbers round trip.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hwcheck/system/cpus.h"
#include "hwcheck/system/processor.h"

namespace hwcheck {
namespace {

namespace fs = std::filesystem;

// The low four bits are the stepping, the next four the model and the next four the family; the
// extended model sits at bit 16 and the extended family at bit 20. For 0x00a20f10 the base family
// is 15, so the extended 0xa is added to give 0x19, and the extended model 2 goes above model 1 to
// give 0x21. Families 6 and 15 take the extended model, but only 15 adds the extended family.
TEST(ProcessorSignature, FoldsExtendedFamilyAndModelAsTheManualsSay) {
    struct Case {
        std::uint32_t eax;
        unsigned family, model, stepping;
        const char* processor;
    } cases[] = {
        {0x00000480, 4, 8, 0, "486: no extended fields"},
        {0x00000683, 6, 8, 3, "Pentium III"},
        {0x000106a5, 6, 0x1a, 5, "Nehalem: family 6 takes the extended model"},
        {0x000506e3, 6, 0x5e, 3, "Skylake"},
        {0x00000f29, 15, 2, 9, "Pentium 4"},
        {0x00020f32, 15, 0x23, 2, "Athlon 64 X2: family 15 takes the extended model"},
        {0x00100f42, 0x10, 4, 2, "Phenom II"},
        {0x00a20f10, 0x19, 0x21, 0, "Zen 3"},
        {0x00b00f21, 0x1a, 2, 1, "Zen 5"},
        {0x000f0580, 5, 8, 0, "family 5 ignores both extended fields"},
        {0x00f10432, 4, 3, 2, "and so does family 4"},
        {0x0ff00f00, 15 + 0xff, 0, 0, "the largest extended family"},
    };
    // Each field is compared apart, so a failure shows which part of the decoding is off, and the
    // label tells which row.
    for (const Case& c : cases) {
        CpuSignature s = DecodeCpuSignature(c.eax);
        EXPECT_EQ(s.family, c.family) << c.processor;
        EXPECT_EQ(s.model, c.model) << c.processor;
        EXPECT_EQ(s.stepping, c.stepping) << c.processor;
    }
}

TEST(ProcessorBrand, TrimsPaddingAndStopsAtTheFirstNul) {
    using namespace std::string_literals;
    // The s suffix is needed: it builds the string from the literal's full length, so the trailing
    // NULs reach TrimBrand. From a plain literal the string would end at the first NUL and the
    // case would test nothing.
    EXPECT_EQ(TrimBrand("       Intel(R) Xeon(R) CPU E5-2680 0 @ 2.70GHz\0\0\0"s),
              "Intel(R) Xeon(R) CPU E5-2680 0 @ 2.70GHz");
    EXPECT_EQ(TrimBrand("AMD EPYC 9654 96-Core Processor                \0"s),
              "AMD EPYC 9654 96-Core Processor");
    EXPECT_EQ(TrimBrand("AMD\0 garbage after the end"s), "AMD");
    // CPUID gives the brand as three leaves of 16 bytes, 48 in all. A field that is nothing but
    // NULs or spaces must come out empty, the case where a search for the first or last printing
    // character finds none.
    EXPECT_EQ(TrimBrand(std::string(48, '\0')), "");
    EXPECT_EQ(TrimBrand(std::string(48, ' ')), "");
}

TEST(ProcessorMicrocode, ReadsTheFirstProcessorsValueOfCpuinfo) {
    struct Case {
        const char* text;
        // Empty means that no usable value was found, which is kept apart from a revision of 0. A
        // malformed number is refused whole: 0x12zz gives no value rather than 0x12.
        std::optional<std::uint32_t> microcode;
    } cases[] = {
        {"processor\t: 0\nvendor_id\t: AuthenticAMD\nmicrocode\t: 0x1000065\ncpu MHz\t: 2596\n",
         0x1000065},
        {"processor : 0\nmicrocode : 0xffffffff\n", 0xffffffff},
        {"processor : 0\nmicrocode : 23\n", 23},  // older kernels wrote decimal
        {"processor : 0\nmicrocode : 0XAB\n", 0xab},
        // Only the first block counts: the others may differ while an
        // update goes through the CPUs, and their block names its CPU.
        {"processor : 0\nmicrocode : 0x10\n\nprocessor : 1\nmicrocode : 0x20\n", 0x10},
        {"processor : 0\nflags : sse\n\nprocessor : 1\nmicrocode : 0x20\n", std::nullopt},
        {"\n\nprocessor : 0\nmicrocode : 0x7\n", 0x7},  // blank lines before the first block
        {"processor : 0\nmicrocode_extra : 0x5\n", std::nullopt},
        {"processor : 0\nmicrocode : 0x100000000\n", std::nullopt},  // beyond 32 bits
        {"processor : 0\nmicrocode : 0x\n", std::nullopt},
        {"processor : 0\nmicrocode : 0x12zz\n", std::nullopt},
        {"processor : 0\nmicrocode : -1\n", std::nullopt},
        {"processor : 0\nmicrocode :\n", std::nullopt},
        {"processor : 0\nmicrocode\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseCpuinfoMicrocode(c.text), c.microcode) << c.text;
}

// The eight bytes are two little-endian 32-bit halves: 65 00 00 01 is 0x01000065 and f0 00 00 00
// is 0xf0. Intel's revision is read from the upper half, AMD's and Hygon's from the lower, so the
// two halves differ here to make a mix-up show.
TEST(ProcessorMicrocode, TakesTheVendorsHalfOfTheUpdateRevision) {
    std::vector<unsigned char> bytes = {0x65, 0x00, 0x00, 0x01, 0xf0, 0x00, 0x00, 0x00};
    EXPECT_EQ(MicrocodeFromUpdateRevision(bytes, "GenuineIntel"), 0xf0u);
    EXPECT_EQ(MicrocodeFromUpdateRevision(bytes, "AuthenticAMD"), 0x1000065u);
    EXPECT_EQ(MicrocodeFromUpdateRevision(bytes, "HygonGenuine"), 0x1000065u);
    EXPECT_EQ(MicrocodeFromUpdateRevision(bytes, "CentaurHauls"), std::nullopt)
        << "a layout nobody documented is not guessed";
    // Seven bytes are no longer a full value, so nothing is returned, not a number made from the
    // bytes that are left.
    bytes.pop_back();
    EXPECT_EQ(MicrocodeFromUpdateRevision(bytes, "GenuineIntel"), std::nullopt);
    EXPECT_EQ(MicrocodeFromUpdateRevision({}, "AuthenticAMD"), std::nullopt);
}

TEST(ProcessorGroups, NumbersEveryGroupsProcessorsApart) {
    // A CPU's number is its group times 64 plus its bit in the group's mask. Bits 0, 1 and 3 of
    // group 0 keep their own numbers; bits 0 and 63 of group 2 become 128 and 191.
    EXPECT_EQ(GroupCpuNumbers(0, 0b1011), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(GroupCpuNumbers(2, 0x8000000000000001ull), (std::vector<int>{128, 191}));
    EXPECT_TRUE(GroupCpuNumbers(1, 0).empty());
    // The values lie on both sides of the group borders, where an error of one would show, and go
    // up to group 20. The index must stay within one group as well as round trip, or a split that
    // left everything in group 0 would pass.
    for (int cpu : {0, 63, 64, 65, 127, 128, 64 * 20 + 7}) {
        GroupCpu place = SplitGroupCpu(cpu);
        EXPECT_GE(place.index, 0);
        EXPECT_LT(place.index, kGroupCpus);
        EXPECT_EQ(GroupCpuNumber(place), cpu);
    }
    // 130 is 2 * 64 + 2, so the group and the index are both 2. This pins the split itself, not
    // only that it undoes the numbering.
    EXPECT_EQ(SplitGroupCpu(130).group, 2);
    EXPECT_EQ(SplitGroupCpu(130).index, 2);
}

TEST(ProcessorGroups, UsableCpusSpanGroupsUnlessTheProcessWasConfined) {
    // A full group: all 64 bits set, so in the cases below group 0 supplies CPUs 0 to 63 and a
    // second group with mask 0xffff supplies 64 to 79.
    const std::uint64_t all = ~std::uint64_t{0};
    struct Case {
        std::vector<std::uint64_t> active;
        // The process's own group, or -1 when it has threads in more than one and no single mask
        // describes it.
        int group;
        // A mask that leaves out some of the group's active CPUs means the process was confined,
        // and only the CPUs in it are usable: 0x3 in group 1 gives 64-65. A mask equal to the
        // active one is what an unconfined process has, so every group counts. 0x30000 shares no
        // bit with 0xffff and is treated as no limit.
        std::uint64_t mask;
        std::string cpus;
        const char* what;
    } cases[] = {
        {{0xff}, 0, 0xff, "0-7", "one group, all of it"},
        {{0xff}, 0, 0x0c, "2-3", "one group, the process confined to part"},
        {{all, 0xffff}, 0, all, "0-79", "two groups, the process has all of its own"},
        {{all, 0xffff}, 1, 0xffff, "0-79", "two groups, started in the second"},
        {{all, 0xffff}, 1, 0x3, "64-65", "confined in the second group"},
        {{all, 0xffff}, -1, 0, "0-79", "threads in both groups: no mask"},
        {{all, 0xffff}, 1, 0x30000, "0-79", "a mask beyond the group confines nothing"},
        {{0xf, 0xf, 0xf}, 2, 0xf, "0-3,64-67,128-131", "three small groups"},
    };
    // Comparing the formatted list checks the numbers and their order at once and keeps the
    // expected values short.
    for (const Case& c : cases)
        EXPECT_EQ(FormatCpuList(UsableGroupCpus(c.active, c.group, c.mask)), c.cpus) << c.what;
}

// Two packages; package 0 has two SMT cores, the second in two groups'
// records as a core never is but a package may be; package 1 spans both
// groups and has a core without SMT.
TEST(ProcessorGroups, PlacesFromTheProcessorRecords) {
    // A record is a list of group and mask pairs, and its position in the vector is the core's
    // number. Core 0 holds CPUs 0 and 1, core 1 holds 2 and 3, and core 2 holds CPU 64, which is
    // bit 0 of group 1.
    std::vector<ProcessorRecord> cores = {{{0, 0b0011}}, {{0, 0b1100}}, {{1, 0b0001}}};
    // Package 0 holds CPUs 0 to 3. Package 1 holds CPU 4 from group 0 and CPU 64 from group 1, so
    // both of its pairs have to be searched.
    std::vector<ProcessorRecord> packages = {{{0, 0b1111}}, {{0, 0b10000}, {1, 0b1}}};
    // The CPUs are asked for out of order, and the places must come back in the order asked. 200
    // and -1 are in no record: their package and core stay -1 and their only sibling is
    // themselves.
    std::vector<CpuPlace> places = PlacesFromRecords({3, 0, 64, 4, 200, -1}, cores, packages);
    ASSERT_EQ(places.size(), 6u);
    struct Expected {
        int cpu, package, core;
        std::vector<int> siblings;
    } expected[] = {
        {3, 0, 1, {2, 3}}, {0, 0, 0, {0, 1}}, {64, 1, 2, {64}},
        {4, 1, -1, {4}},  // in a package's record but no core's
        {200, -1, -1, {200}}, {-1, -1, -1, {-1}},
    };
    for (std::size_t i = 0; i < places.size(); ++i) {
        EXPECT_EQ(places[i].cpu, expected[i].cpu);
        EXPECT_EQ(places[i].package, expected[i].package) << "CPU " << expected[i].cpu;
        EXPECT_EQ(places[i].core, expected[i].core) << "CPU " << expected[i].cpu;
        EXPECT_EQ(places[i].siblings, expected[i].siblings) << "CPU " << expected[i].cpu;
    }
    EXPECT_FALSE(SameCore(places[0], places[1]));
    // CPU 2 comes from a call of its own, so SameCore has to work on the places' contents and not
    // on their being in one vector.
    EXPECT_TRUE(SameCore(places[0], PlacesFromRecords({2}, cores, packages)[0]));
    EXPECT_FALSE(SameCore(places[3], places[3])) << "an unknown core shares nothing";
}

// The machine's own CPUs: every place holds its CPU among its siblings, and
// CPUs of one core name the same siblings, each of them on that core.
TEST(ProcessorPlaces, ThisMachinesPlacesAgreeWithThemselves) {
    std::string error;
    std::vector<int> cpus = UsableCpus(&error);
    // An empty list would let the loops below pass without checking anything, so the test stops
    // here.
    ASSERT_FALSE(cpus.empty()) << error;
    std::vector<CpuPlace> places = CpuPlaces(cpus);
    ASSERT_EQ(places.size(), cpus.size());
    // The map points into places, which must not grow or be reassigned while the map is in use.
    std::map<int, const CpuPlace*> by_cpu;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const CpuPlace& place = places[i];
        EXPECT_EQ(place.cpu, cpus[i]);
        EXPECT_GE(place.package, 0) << "CPU " << place.cpu;
        EXPECT_GE(place.core, 0) << "CPU " << place.cpu;
        // Order is checked first because the binary search on the next line is only valid on a
        // sorted list.
        EXPECT_TRUE(std::is_sorted(place.siblings.begin(), place.siblings.end()));
        EXPECT_TRUE(std::binary_search(place.siblings.begin(), place.siblings.end(), place.cpu))
            << "CPU " << place.cpu << " is not among its siblings";
        by_cpu[place.cpu] = &place;
    }
    // This needs a second pass, since a sibling may come later in the list and the map is complete
    // only now.
    for (const CpuPlace& place : places) {
        for (int sibling : place.siblings) {
            auto it = by_cpu.find(sibling);
            if (it == by_cpu.end()) continue;  // outside this process's CPUs
            EXPECT_TRUE(SameCore(place, *it->second)) << place.cpu << " and " << sibling;
            EXPECT_EQ(it->second->siblings, place.siblings) << place.cpu << " and " << sibling;
        }
        // The loop above goes from siblings to the same core; this one goes the other way, so two
        // CPUs that claim one core but list different siblings are caught too.
        for (const CpuPlace& other : places) {
            if (SameCore(place, other)) {
                EXPECT_EQ(other.siblings, place.siblings) << place.cpu << " and " << other.cpu;
            }
        }
    }
}

// Each usable CPU's number binds a thread there, and the thread's CPU reads
// back as the same number.
TEST(ProcessorPlaces, EveryUsableCpuBindsAndReadsBack) {
    std::string error;
    std::vector<int> cpus = UsableCpus(&error);
    ASSERT_FALSE(cpus.empty()) << error;
    EXPECT_TRUE(std::is_sorted(cpus.begin(), cpus.end()));
    for (int cpu : cpus) {
        std::optional<std::string> refused;
        int ran_on = -1;
        // Binding changes the calling thread's affinity, so each CPU gets a short-lived thread and
        // the test's own thread stays as it was. Joining at once keeps the captured locals alive
        // and makes both results ready to read.
        std::thread([&] {
            refused = BindThisThread(cpu);
            // The CPU is read only after a successful bind. A refusal leaves ran_on at -1, which
            // matches no usable CPU, and the message in refused gives the reason.
            if (!refused) ran_on = CurrentCpu();
        }).join();
        EXPECT_EQ(refused, std::nullopt) << "CPU " << cpu;
        EXPECT_EQ(ran_on, cpu);
    }
#ifdef _WIN32
    // A group past the machine's: SetThreadGroupAffinity refuses it.
    int beyond = GroupCpuNumber({SplitGroupCpu(cpus.back()).group + 1, 0});
    // The CPU list is sorted, so its last entry lies in the highest usable group and the number
    // above is the first CPU of the group after it. The refusal must come back as a message.
    std::optional<std::string> refused;
    std::thread([&] { refused = BindThisThread(beyond); }).join();
    EXPECT_NE(refused, std::nullopt) << "CPU " << beyond;
#endif
}

TEST(ProcessorIdentity, NamesAVendorAndAFamily) {
    ProcessorIdentity identity = IdentifyProcessor();
    // CPUID returns the vendor in three registers of four characters each, so a complete name has
    // exactly 12.
    EXPECT_EQ(identity.vendor.size(), 12u) << identity.vendor;
    EXPECT_GE(identity.family, 4u) << "every processor with CPUID";
}

#ifndef _WIN32

// A sysfs and procfs tree made by the test, removed with it.
class FakeTree : public ::testing::Test {
protected:
    // The process id and the test's name make the directory unique, so tests running at the same
    // time don't share a tree. What an earlier run with the same id may have left is removed
    // first, since a stray file could stand in for one a test wants missing.
    FakeTree()
        : root_(fs::temp_directory_path() /
                ("hwcheck-processor-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~FakeTree() override { fs::remove_all(root_); }
    // The path must be relative, because joining an absolute one would drop root_. The temporary
    // stream closes at the end of its statement, so the text is on disk before a reader opens the
    // file, and a second write to the same path replaces the first.
    void Write(const std::string& path, const std::string& text) {
        fs::create_directories((root_ / path).parent_path());
        std::ofstream(root_ / path) << text;
    }
    // An empty argument leaves that file out altogether, which is a different case from a file
    // whose text can't be parsed.
    void Topology(int cpu, const std::string& package, const std::string& core,
                  const std::string& siblings) {
        std::string dir = "devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        if (!package.empty()) Write(dir + "physical_package_id", package);
        if (!core.empty()) Write(dir + "core_id", core);
        if (!siblings.empty()) Write(dir + "thread_siblings_list", siblings);
    }
    std::string root() const { return root_.string(); }

private:
    fs::path root_;
};

using ProcessorSysfs = FakeTree;

TEST_F(ProcessorSysfs, PlacesFromTheTopologyFiles) {
    Topology(0, "0\n", "0\n", "0-1\n");
    Topology(1, "0\n", "0\n", "0-1\n");
    Topology(2, "0\n", "4\n", "2,6\n");  // siblings apart, as on machines that number cores first
    Topology(6, "0\n", "4\n", "2,6\n");
    Topology(3, "1\n", "0\n", "3\n");  // the same core_id in another package
    // All three files exist but none is usable: a word, a negative core and a range without an
    // end. Package and core become -1 and the CPU is its own only sibling.
    Topology(4, "abc\n", "-1\n", "4-\n");
    // A list that leaves out its own CPU is not believed, so the siblings are {5} and not {1}. The
    // package is still read, as each file is judged apart.
    Topology(5, "0\n", "", "1\n");  // a sibling list without the CPU itself
    // 7: no topology at all (offline CPUs have none)
    std::vector<CpuPlace> places = CpuPlaces({0, 1, 2, 6, 3, 4, 5, 7}, root());
    struct Expected {
        int cpu, package, core;
        std::vector<int> siblings;
    } expected[] = {
        {0, 0, 0, {0, 1}}, {1, 0, 0, {0, 1}}, {2, 0, 4, {2, 6}}, {6, 0, 4, {2, 6}},
        {3, 1, 0, {3}},    {4, -1, -1, {4}},  {5, 0, -1, {5}},   {7, -1, -1, {7}},
    };
    ASSERT_EQ(places.size(), std::size(expected));
    for (std::size_t i = 0; i < places.size(); ++i) {
        EXPECT_EQ(places[i].cpu, expected[i].cpu);
        EXPECT_EQ(places[i].package, expected[i].package) << "CPU " << expected[i].cpu;
        EXPECT_EQ(places[i].core, expected[i].core) << "CPU " << expected[i].cpu;
        EXPECT_EQ(places[i].siblings, expected[i].siblings) << "CPU " << expected[i].cpu;
    }
    // The indexes follow the order asked for, not the CPU numbers: places[3] is CPU 6, places[4]
    // is CPU 3 and places[5] is CPU 4.
    EXPECT_TRUE(SameCore(places[0], places[1]));
    EXPECT_TRUE(SameCore(places[2], places[3]));
    EXPECT_FALSE(SameCore(places[0], places[2]));
    EXPECT_FALSE(SameCore(places[0], places[4])) << "core 0 of package 1 is another core";
    EXPECT_FALSE(SameCore(places[5], places[5]));
}

TEST_F(ProcessorSysfs, OfflineCpusArePresentButNotOnline) {
    struct Case {
        // A null pointer means that the file is absent. Offline is present without online, so 0-7
        // without 0-3,5 leaves 4,6-7; when either list is missing or unreadable the result is
        // empty, not every CPU.
        const char* present;
        const char* online;
        std::string offline;
    } cases[] = {
        {"0-7\n", "0-3,5\n", "4,6-7"},
        {"0-7\n", "0-7\n", ""},
        {"0-3\n", "0-7\n", ""},  // online beyond present says nothing offline
        {"0-7\n", "zero\n", ""},
        {"0-7\n", nullptr, ""},
        {nullptr, "0-3\n", ""},
    };
    for (const Case& c : cases) {
        // Without this a case with a null pointer would still find the file that the case before
        // it wrote.
        fs::remove_all(root() + "/devices");
        if (c.present) Write("devices/system/cpu/present", c.present);
        if (c.online) Write("devices/system/cpu/online", c.online);
        EXPECT_EQ(FormatCpuList(OfflineCpus(root())), c.offline)
            << (c.present ? c.present : "-") << " " << (c.online ? c.online : "-");
    }
}

TEST_F(ProcessorSysfs, FrequencyFromCpufreqInKilohertz) {
    Write("devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "2400000\n");
    Write("devices/system/cpu/cpu1/cpufreq/scaling_cur_freq", "3187654\n");
    // No reading at all comes from text, from zero or from an empty file, and CPU 5 below has no
    // file. A frequency of 0 is never passed on as a measurement.
    Write("devices/system/cpu/cpu2/cpufreq/scaling_cur_freq", "<unknown>\n");
    Write("devices/system/cpu/cpu3/cpufreq/scaling_cur_freq", "0\n");
    Write("devices/system/cpu/cpu4/cpufreq/scaling_cur_freq", "");
    EXPECT_EQ(CpuFrequencyMhz(0, root()), 2400.0);
    // 3187654 kHz is 3187.654 MHz, which binary floating point can't hold exactly, hence the
    // comparison with a tolerance; 2400.0 is exact.
    EXPECT_DOUBLE_EQ(CpuFrequencyMhz(1, root()).value_or(0), 3187.654);
    for (int cpu : {2, 3, 4, 5}) EXPECT_EQ(CpuFrequencyMhz(cpu, root()), std::nullopt) << cpu;
}

TEST_F(ProcessorSysfs, TemperatureFromTheProcessorsSensorsOnly) {
    // The steps below add files to the same tree, so their order matters: each expected value is
    // the highest processor reading present so far.
    EXPECT_EQ(ProcessorTemperatureC(root()), std::nullopt) << "no hwmon, no thermal: no sensor";
    // These sensors are made hotter than every processor reading below, so a reader that took one
    // of them by mistake would return a wrong number at each later step.
    Write("class/hwmon/hwmon0/name", "acpitz\n");
    Write("class/hwmon/hwmon0/temp1_input", "95000\n");
    Write("class/hwmon/hwmon1/name", "nvme\n");
    Write("class/hwmon/hwmon1/temp1_input", "99000\n");
    Write("class/thermal/thermal_zone0/type", "acpitz\n");
    Write("class/thermal/thermal_zone0/temp", "97000\n");
    EXPECT_EQ(ProcessorTemperatureC(root()), std::nullopt) << "sensors, but none of the processor";

    Write("class/hwmon/hwmon2/name", "coretemp\n");
    Write("class/hwmon/hwmon2/temp1_input", "45000\n");
    // The readings are in thousandths of a degree, and the hottest valid one counts: 51500 gives
    // 51.5 over the 45.0 of temp1.
    Write("class/hwmon/hwmon2/temp2_input", "51500\n");
    Write("class/hwmon/hwmon2/temp2_max", "100000\n");  // a limit, not a reading
    Write("class/hwmon/hwmon2/temp3_input", "hot\n");
    // A name without a sensor number is no reading either; at 98 degrees it would win if it were
    // counted.
    Write("class/hwmon/hwmon2/temp_input", "98000\n");
    EXPECT_EQ(ProcessorTemperatureC(root()), 51.5);

    Write("class/hwmon/hwmon3/name", "k10temp\n");
    // A sensor number may have two digits. 62.25 also beats coretemp's 51.5, so the maximum is
    // taken across hwmon devices and not within the first that matches.
    Write("class/hwmon/hwmon3/temp10_input", "62250\n");
    EXPECT_EQ(ProcessorTemperatureC(root()), 62.25);

    Write("class/thermal/thermal_zone1/type", "x86_pkg_temp\n");
    // Thermal zones compete with hwmon on equal terms: 70.0 is above 62.25 and so becomes the
    // result.
    Write("class/thermal/thermal_zone1/temp", "70000\n");
    EXPECT_EQ(ProcessorTemperatureC(root()), 70.0);
}

TEST_F(ProcessorSysfs, TemperatureBelowZeroAndZenpower) {
    Write("class/hwmon/hwmon0/name", "zenpower\n");
    // With this as the only reading, a maximum that started from zero would return 0 in place of
    // -5.
    Write("class/hwmon/hwmon0/temp1_input", "-5000\n");
    EXPECT_EQ(ProcessorTemperatureC(root()), -5.0);
}

TEST_F(ProcessorSysfs, IdentityTakesTheMicrocodeFromCpuinfo) {
    // Here the tree's root plays the part of /proc, so cpuinfo lies directly in it, while in the
    // tests above it plays the part of /sys.
    Write("cpuinfo", "processor\t: 0\nmicrocode\t: 0xa0011d1\n\nprocessor\t: 1\n");
    EXPECT_EQ(IdentifyProcessor(root()).microcode, 0xa0011d1u);
    // The file is rewritten without the field and then removed: a missing line and a missing file
    // both give no value.
    Write("cpuinfo", "processor\t: 0\n");
    EXPECT_EQ(IdentifyProcessor(root()).microcode, std::nullopt);
    fs::remove(root() + "/cpuinfo");
    EXPECT_EQ(IdentifyProcessor(root()).microcode, std::nullopt);
}

// The fields of /proc/cpuinfo's first block.
std::map<std::string, std::string> FirstCpuinfoBlock() {
    std::ifstream file("/proc/cpuinfo");
    std::map<std::string, std::string> fields;
    // Reading stops at the blank line that ends the first block. If the file can't be opened the
    // map stays empty, and the caller's check for a field skips the test.
    for (std::string line; std::getline(file, line) && !line.empty();) {
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Keys are padded with tabs up to the colon, so the blanks before it are cut: "cpu
        // family\t: 6" gives the key "cpu family".
        std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        // The value starts after the colon and one space. A line that ends at its colon has no
        // such position, and substr would throw there, so it gets an empty value.
        std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
        fields[key] = value;
    }
    return fields;
}

// The kernel decodes the same CPUID leaves: what it shows and what hwcheck
// reads must agree.
TEST(ProcessorIdentityLinux, AgreesWithTheKernel) {
    std::map<std::string, std::string> fields = FirstCpuinfoBlock();
    if (!fields.count("cpu family")) GTEST_SKIP() << "/proc/cpuinfo has no cpu family";
    ProcessorIdentity identity = IdentifyProcessor();
    EXPECT_EQ(identity.vendor, fields["vendor_id"]);
    EXPECT_EQ(std::to_string(identity.family), fields["cpu family"]);
    EXPECT_EQ(std::to_string(identity.model), fields["model"]);
    EXPECT_EQ(std::to_string(identity.stepping), fields["stepping"]);
    // The kernel's text goes through the same trimming, so a difference in padding doesn't count
    // as a disagreement.
    EXPECT_EQ(identity.brand, TrimBrand(fields["model name"]));
    if (fields.count("microcode")) {
        ASSERT_TRUE(identity.microcode.has_value());
        std::ostringstream hex;
        // The comparison is between strings, so the number is written as the kernel writes it: 0x
        // and lowercase digits without leading zeros.
        hex << "0x" << std::hex << *identity.microcode;
        EXPECT_EQ(hex.str(), fields["microcode"]);
    }
}

// /proc/cpuinfo's "physical id" and "core id" of every online CPU, a source
// apart from the topology files, give the same packages, cores and sibling
// sets.
TEST(ProcessorPlacesLinux, AgreeWithCpuinfo) {
    std::ifstream file("/proc/cpuinfo");
    std::map<int, std::pair<int, int>> ids;  // CPU: package, core
    int cpu = -1;
    for (std::string line; std::getline(file, line);) {
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        // Fields that are not numbers come out as 0 here, which does no harm because only the
        // three numeric keys below use the value.
        int value = std::atoi(line.c_str() + colon + 1);
        // A block's processor line comes before its ids, so cpu already names the block's own CPU
        // when they are stored.
        if (key == "processor") cpu = value;
        if (key == "physical id") ids[cpu].first = value;
        if (key == "core id") ids[cpu].second = value;
    }
    if (ids.empty()) GTEST_SKIP() << "/proc/cpuinfo names no physical and core ids";
    std::string error;
    std::vector<int> cpus = UsableCpus(&error);
    ASSERT_FALSE(cpus.empty()) << error;
    for (const CpuPlace& place : CpuPlaces(cpus)) {
        // This has to come before the lookups below: the index operator would add a missing CPU as
        // package 0, core 0, and it would then be counted as a sibling there.
        ASSERT_TRUE(ids.count(place.cpu)) << "CPU " << place.cpu << " is not in /proc/cpuinfo";
        EXPECT_EQ(place.package, ids[place.cpu].first) << "CPU " << place.cpu;
        EXPECT_EQ(place.core, ids[place.cpu].second) << "CPU " << place.cpu;
        std::vector<int> same_core;
        // Package and core are compared as a pair, since core ids repeat between packages. The map
        // runs in ascending CPU order, so the list comes out sorted like the siblings, and it
        // includes CPUs that this process may not use.
        for (const auto& [other, id] : ids)
            if (id == ids[place.cpu]) same_core.push_back(other);
        EXPECT_EQ(place.siblings, same_core) << "CPU " << place.cpu;
    }
}

#endif  // _WIN32

}  // namespace
}  // namespace hwcheck
