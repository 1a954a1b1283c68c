// SPDX-License-Identifier: Apache-2.0
// The processor facts every platform reads the same way: CPUID (through
// GCC's <cpuid.h>, baseline code), the decoding of what the OS gives, and
// the numbering of Windows processor groups. The sources themselves (sysfs,
// the registry, the processor-information records) are in posix/ and win/.
#include "hwcheck/system/processor.h"

#include <cpuid.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

namespace hwcheck {
namespace {

// A whole decimal or 0x-prefixed hexadecimal number that fits 32 bits.
std::optional<std::uint32_t> ParseRevision(std::string_view text) {
    int base = 10;
    // A bare "0x" fails the length test, stays decimal, and is turned down below because parsing
    // stops at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    std::uint32_t value = 0;
    // from_chars stops at the first character it can't use, so the end test rejects trailing text
    // such as "12 beta"; a value over 32 bits comes back as an error in ec.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The result is a view into the caller's text and is valid only as long as that text. Blank input
// returns early, because substr with npos as its start would throw.
std::string_view Trim(std::string_view text) {
    const char* space = " \t\r\n";
    std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// CPUID packs text with the first character in the register's lowest byte, which on x86 is also
// the first byte in memory, so a plain copy keeps the order.
void AppendRegister(std::string& text, unsigned value) {
    char bytes[4];
    std::memcpy(bytes, &value, sizeof bytes);
    text.append(bytes, sizeof bytes);
}

}  // namespace

// Core numbers can repeat from one package to the next, so both must match. The sign tests keep
// two CPUs with unknown places, -1 and -1, from counting as one core.
bool SameCore(const CpuPlace& a, const CpuPlace& b) {
    return a.package >= 0 && a.core >= 0 && a.package == b.package && a.core == b.core;
}

// For example, 0x000906EA has base family 6, extended model 9 and base model 0xE: family 6, model
// 0x9E, stepping 10. 0x00A20F10 has base family 15 and extended family 10: family 25, model 0x21,
// stepping 0.
CpuSignature DecodeCpuSignature(std::uint32_t eax) {
    unsigned base_family = (eax >> 8) & 0xf;
    unsigned base_model = (eax >> 4) & 0xf;
    CpuSignature signature;
    signature.stepping = eax & 0xf;
    signature.family = base_family == 0xf ? base_family + ((eax >> 20) & 0xff) : base_family;
    signature.model = base_family == 0x6 || base_family == 0xf
                          ? (((eax >> 16) & 0xf) << 4) | base_model
                          : base_model;
    return signature;
}

std::string TrimBrand(std::string_view raw) {
    return std::string(Trim(raw.substr(0, std::min(raw.find('\0'), raw.size()))));
}

std::optional<std::uint32_t> ParseCpuinfoMicrocode(std::string_view cpuinfo) {
    bool in_block = false;
    for (std::size_t start = 0; start < cpuinfo.size();) {
        // A last line without a newline gives npos, which becomes the text's length; start then
        // passes the end and the loop stops.
        std::size_t end = std::min(cpuinfo.find('\n', start), cpuinfo.size());
        std::string_view line = cpuinfo.substr(start, end - start);
        start = end + 1;
        if (Trim(line).empty()) {
            if (in_block) break;  // the first processor's block ends at its empty line
            continue;
        }
        in_block = true;
        std::size_t colon = line.find(':');
        // The name is trimmed before the comparison because cpuinfo pads it with tabs before the
        // colon. The first match decides: if its value doesn't parse, the result is empty and no
        // later line is tried.
        if (colon == std::string_view::npos || Trim(line.substr(0, colon)) != "microcode") continue;
        return ParseRevision(Trim(line.substr(colon + 1)));
    }
    return std::nullopt;
}

std::optional<std::uint32_t> MicrocodeFromUpdateRevision(const std::vector<unsigned char>& bytes,
                                                         std::string_view vendor) {
    if (bytes.size() < 8) return std::nullopt;
    auto dword = [&](std::size_t at) {
        // Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of
        // 0x80 or more would not fit. Bytes 65 00 00 01 (hexadecimal) give 0x01000065.
        return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
               std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
    };
    if (vendor == "GenuineIntel") return dword(4);
    if (vendor == "AuthenticAMD" || vendor == "HygonGenuine") return dword(0);
    return std::nullopt;
}

ProcessorIdentity IdentifyProcessor(const std::string& proc_root) {
    ProcessorIdentity identity;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid checks that the processor has CPUID and the leaf.
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        // The vendor text lies in EBX, EDX, ECX, in that order: "Genu", "ineI", "ntel". The brand
        // leaves below use EAX to EDX in plain order.
        AppendRegister(identity.vendor, ebx);
        AppendRegister(identity.vendor, edx);
        AppendRegister(identity.vendor, ecx);
        identity.vendor = TrimBrand(identity.vendor);
    }
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        CpuSignature signature = DecodeCpuSignature(eax);
        identity.family = signature.family;
        identity.model = signature.model;
        identity.stepping = signature.stepping;
    }
    std::string brand;
    for (unsigned leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
        if (!__get_cpuid(leaf, &eax, &ebx, &ecx, &edx)) {
            // A brand with a leaf missing would be cut short, so it's all three leaves or an empty
            // string.
            brand.clear();
            break;
        }
        for (unsigned value : {eax, ebx, ecx, edx}) AppendRegister(brand, value);
    }
    identity.brand = TrimBrand(brand);
    // Must come after the vendor is filled in, since the vendor is passed along to choose how the
    // revision is read.
    identity.microcode = MicrocodeRevision(proc_root, identity.vendor);
    return identity;
}

std::vector<int> GroupCpuNumbers(int group, std::uint64_t mask) {
    std::vector<int> cpus;
    for (int index = 0; index < kGroupCpus; ++index)
        if (mask & (std::uint64_t{1} << index)) cpus.push_back(GroupCpuNumber({group, index}));
    return cpus;
}

std::vector<int> UsableGroupCpus(const std::vector<std::uint64_t>& active, int process_group,
                                 std::uint64_t process_mask) {
    if (process_group >= 0 && static_cast<std::size_t>(process_group) < active.size() &&
        process_mask != 0) {
        std::uint64_t own = active[process_group];
        std::uint64_t confined = process_mask & own;
        // With two groups of mask 0xFF and the process in group 0, a process mask of 0x0F gives
        // CPUs 0 to 3, while 0xFF gives 0 to 7 and 64 to 71. A mask sharing no bit with the active
        // processors counts as no confinement.
        if (confined != 0 && confined != own) return GroupCpuNumbers(process_group, confined);
    }
    std::vector<int> cpus;
    for (std::size_t group = 0; group < active.size(); ++group) {
        std::vector<int> more = GroupCpuNumbers(static_cast<int>(group), active[group]);
        cpus.insert(cpus.end(), more.begin(), more.end());
    }
    return cpus;
}

std::vector<CpuPlace> PlacesFromRecords(const std::vector<int>& cpus,
                                        const std::vector<ProcessorRecord>& cores,
                                        const std::vector<ProcessorRecord>& packages) {
    auto holds = [](const ProcessorRecord& record, GroupCpu place) {
        return std::any_of(record.begin(), record.end(), [&](const GroupMask& m) {
            return m.group == place.group && (m.mask >> place.index & 1);
        });
    };
    // The index of the first record holding the CPU serves as its package or core number; -1
    // matches CpuPlace's "unknown".
    auto find = [&](const std::vector<ProcessorRecord>& records, GroupCpu place) {
        for (std::size_t i = 0; i < records.size(); ++i)
            if (holds(records[i], place)) return static_cast<int>(i);
        return -1;
    };
    std::vector<CpuPlace> places;
    for (int cpu : cpus) {
        CpuPlace place{cpu, -1, -1, {cpu}};
        // A negative number would split into a negative index, which can't be used as a shift
        // count, so such a CPU keeps its unknown place.
        if (cpu >= 0) {
            GroupCpu at = SplitGroupCpu(cpu);
            place.package = find(packages, at);
            place.core = find(cores, at);
            if (place.core >= 0) {
                // The core's masks already include this CPU, so the default entry goes first or it
                // would be listed twice.
                place.siblings.clear();
                for (const GroupMask& m : cores[place.core]) {
                    std::vector<int> more = GroupCpuNumbers(m.group, m.mask);
                    place.siblings.insert(place.siblings.end(), more.begin(), more.end());
                }
                // The records need not list their groups in order, but siblings are promised
                // ascending.
                std::sort(place.siblings.begin(), place.siblings.end());
            }
        }
        places.push_back(std::move(place));
    }
    return places;
}

}  // namespace hwcheck
