// SPDX-License-Identifier: Apache-2.0
// What a report of a failing CPU says about it: where it sits (package,
// core, SMT siblings), which CPUs the machine has offline, the processor's
// identity (family, model, stepping, microcode) and, where the machine has
// the sensors, its frequency and temperature.
//
// Linux reads sysfs and /proc/cpuinfo under a root the tests can point at
// a tree of their own; Windows asks GetLogicalProcessorInformationEx and
// the registry. A figure the machine does not give is left empty, never
// guessed.
#ifndef HWCHECK_SYSTEM_PROCESSOR_H
#define HWCHECK_SYSTEM_PROCESSOR_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hwcheck {

// Where a logical CPU sits. package and core are the platform's numbers
// (physical_package_id and core_id on Linux; on Windows the index of the
// package and of the core in the processor-information records); -1 when
// unknown. siblings are the logical CPUs of the same core, itself included,
// ascending.
struct CpuPlace {
    int cpu = -1;
    int package = -1;
    int core = -1;
    std::vector<int> siblings;
};

// The places of the given CPUs, in their order. A CPU the platform says
// nothing about gets package and core -1 and itself as its only sibling.
std::vector<CpuPlace> CpuPlaces(const std::vector<int>& cpus,
                                  const std::string& sysfs_root = "/sys");

// True when two CPUs share a core (SMT siblings), as far as the places say;
// false when either is unknown.
bool SameCore(const CpuPlace& a, const CpuPlace& b);

// CPUs the machine has but that are offline now (Linux: present less
// online), ascending; empty where the platform has no such notion.
std::vector<int> OfflineCpus(const std::string& sysfs_root = "/sys");

// The processor as CPUID and the OS describe it. family and model are the
// displayed values (extended family and model folded in as the manuals
// say). microcode is the revision the OS reports (Linux: /proc/cpuinfo's
// "microcode" of the first CPU; Windows: the registry's "Update Revision"),
// empty when it gives none.
struct ProcessorIdentity {
    std::string vendor;  // "GenuineIntel", "AuthenticAMD", ...
    std::string brand;   // the brand string, trimmed; empty before it existed
    unsigned family = 0;
    unsigned model = 0;
    unsigned stepping = 0;
    std::optional<std::uint32_t> microcode;
};
ProcessorIdentity IdentifyProcessor(const std::string& proc_root = "/proc");

// The current frequency of a CPU in MHz (Linux: cpufreq's
// scaling_cur_freq, in kHz there), empty without cpufreq.
std::optional<double> CpuFrequencyMhz(int cpu, const std::string& sysfs_root = "/sys");

// The highest processor temperature in degrees Celsius that a sensor gives
// now (Linux: the hwmon devices of the processor's drivers, coretemp,
// k10temp, zenpower, and thermal zones of type x86_pkg_temp), empty with
// no such sensor: the report says "no sensor".
std::optional<double> ProcessorTemperatureC(const std::string& sysfs_root = "/sys");

// Every CPU the machine lets this process use, the set a stress run spreads
// over. On Linux, AllowedCpus. On Windows, the processors of every
// processor group (a process starts in one, so a machine of more than 64
// CPUs shows only part of itself to AllowedCpus), numbered group * 64 +
// index; BindThisThread takes these numbers. A process started confined to
// part of its group (start /affinity, a job) keeps to that part, as a
// Linux one keeps to its affinity mask (UsableGroupCpus).
std::vector<int> UsableCpus(std::string* error);

// --- The parts the platforms share, each tested on its own ----------------

// Family, model and stepping from CPUID leaf 1's EAX as both vendors'
// manuals display them: the extended family is added to a base family of
// 15, and the extended model goes above the model of a base family of 6 or
// 15.
struct CpuSignature {
    unsigned family = 0;
    unsigned model = 0;
    unsigned stepping = 0;
};
CpuSignature DecodeCpuSignature(std::uint32_t eax);

// The 48 bytes of CPUID leaves 0x80000002-0x80000004 as text: up to the
// first NUL, without the spaces some processors pad it with.
std::string TrimBrand(std::string_view raw);

// The "microcode" value of the first processor in /proc/cpuinfo's text
// ("0x1000065"; decimal in old kernels), empty when it has none or one that
// is not a 32-bit number.
std::optional<std::uint32_t> ParseCpuinfoMicrocode(std::string_view cpuinfo);

// The revision in the bytes of the Windows registry's "Update Revision":
// the processor's 64-bit update signature register as the system read it,
// little endian, which holds the revision in its high half on Intel
// processors and in its low half (the patch level) on AMD and Hygon ones.
// Empty for fewer than 8 bytes or another vendor, whose layout is unknown.
std::optional<std::uint32_t> MicrocodeFromUpdateRevision(const std::vector<unsigned char>& bytes,
                                                         std::string_view vendor);

// The microcode revision the OS gives (posix/processor.cpp: cpuinfo under
// proc_root; win/processor.cpp: the registry, proc_root unused).
std::optional<std::uint32_t> MicrocodeRevision(const std::string& proc_root,
                                               const std::string& vendor);

// Windows processor groups: a CPU is numbered group * kGroupCpus + its
// index in the group, so that one int names any processor of the machine.
inline constexpr int kGroupCpus = 64;
struct GroupCpu {
    int group = 0;
    int index = 0;
};
inline int GroupCpuNumber(GroupCpu place) { return place.group * kGroupCpus + place.index; }
inline GroupCpu SplitGroupCpu(int cpu) { return {cpu / kGroupCpus, cpu % kGroupCpus}; }

// The numbers of the processors in one group's affinity mask, ascending.
std::vector<int> GroupCpuNumbers(int group, std::uint64_t mask);

// The CPUs a stress run may use, from each active group's processors
// (active[g] the mask of group g) and the process's own group and affinity
// mask there (0 when the process spans groups). A process its user confined
// to part of its group keeps to that part, as Linux keeps to the affinity
// mask; one that may use its whole group gets every group.
std::vector<int> UsableGroupCpus(const std::vector<std::uint64_t>& active, int process_group,
                                 std::uint64_t process_mask);

// A record of the processor information (a core or a package): the
// processors it holds, by group.
struct GroupMask {
    int group = 0;
    std::uint64_t mask = 0;
};
using ProcessorRecord = std::vector<GroupMask>;

// The places of the given CPUs from the core and package records, in their
// order: core and package are the indexes of the records holding the CPU,
// the siblings the core's processors.
std::vector<CpuPlace> PlacesFromRecords(const std::vector<int>& cpus,
                                        const std::vector<ProcessorRecord>& cores,
                                        const std::vector<ProcessorRecord>& packages);

}  // namespace hwcheck

#endif  // HWCHECK_SYSTEM_PROCESSOR_H
