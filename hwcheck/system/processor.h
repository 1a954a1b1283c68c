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
// index; BindThisThread takes these numbers.
std::vector<int> UsableCpus(std::string* error);

}  // namespace hwcheck

#endif  // HWCHECK_SYSTEM_PROCESSOR_H
