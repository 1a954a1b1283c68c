// SPDX-License-Identifier: Apache-2.0
// The processor facts Windows gives: places from the logical-processor
// information records, the microcode revision from the registry, and the
// processors of every processor group. Windows has no offline CPUs in the
// Linux sense, and no frequency or temperature source a user-mode program
// can rely on: those stay empty.
#include <windows.h>

#include <climits>
#include <memory>

#include "hwcheck/system/processor.h"

namespace hwcheck {
namespace {

// A GROUP_AFFINITY's mask has a bit per processor a process of this width
// can name: 32 in a 32-bit process, 64 in a 64-bit one.
constexpr int kMaskBits = static_cast<int>(sizeof(KAFFINITY) * CHAR_BIT);

// The records of one relation; empty when the system gives none.
std::unique_ptr<char[]> ReadRecords(LOGICAL_PROCESSOR_RELATIONSHIP relation, DWORD* length) {
    *length = 0;
    SetLastError(ERROR_SUCCESS);
    GetLogicalProcessorInformationEx(relation, nullptr, length);
    // The records grow if a processor is added between the calls.
    for (int attempt = 0; attempt < 4 && GetLastError() == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        auto buffer = std::make_unique<char[]>(*length);
        if (GetLogicalProcessorInformationEx(
                relation, reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer.get()),
                length))
            return buffer;
    }
    *length = 0;
    return nullptr;
}

std::vector<ProcessorRecord> Records(LOGICAL_PROCESSOR_RELATIONSHIP relation) {
    DWORD length = 0;
    std::unique_ptr<char[]> buffer = ReadRecords(relation, &length);
    std::vector<ProcessorRecord> records;
    for (DWORD at = 0; buffer && at + sizeof(DWORD) * 2 <= length;) {
        auto* info =
            reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.get() + at);
        if (info->Size == 0) break;
        if (info->Relationship == relation) {
            // GroupMask has GroupCount entries; the record's Size covers them.
            const GROUP_AFFINITY* masks = info->Processor.GroupMask;
            ProcessorRecord record;
            for (WORD i = 0; i < info->Processor.GroupCount; ++i)
                record.push_back({masks[i].Group, static_cast<std::uint64_t>(masks[i].Mask)});
            records.push_back(std::move(record));
        }
        at += info->Size;
    }
    return records;
}

std::uint64_t LowBits(DWORD count) {
    if (count >= static_cast<DWORD>(kMaskBits)) count = kMaskBits;
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

}  // namespace

std::vector<CpuPlace> CpuPlaces(const std::vector<int>& cpus, const std::string&) {
    return PlacesFromRecords(cpus, Records(RelationProcessorCore),
                             Records(RelationProcessorPackage));
}

std::vector<int> OfflineCpus(const std::string&) { return {}; }

std::optional<std::uint32_t> MicrocodeRevision(const std::string&, const std::string& vendor) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<unsigned char> bytes(16);
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(bytes.size());
    LSTATUS status = RegQueryValueExA(key, "Update Revision", nullptr, &type, bytes.data(), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_BINARY) return std::nullopt;
    bytes.resize(size);
    return MicrocodeFromUpdateRevision(bytes, vendor);
}

std::optional<double> CpuFrequencyMhz(int, const std::string&) { return std::nullopt; }

std::optional<double> ProcessorTemperatureC(const std::string&) { return std::nullopt; }

std::vector<int> UsableCpus(std::string* error) {
    WORD groups = GetActiveProcessorGroupCount();
    if (groups == 0) {
        *error = "cannot count the processor groups of this machine";
        return {};
    }
    std::vector<std::uint64_t> active;
    for (WORD group = 0; group < groups; ++group)
        active.push_back(LowBits(GetActiveProcessorCount(group)));
    // A process in one group has that group's affinity mask; one whose
    // threads span groups has none (0).
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    GROUP_AFFINITY thread{};
    int process_group = -1;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0 &&
        GetThreadGroupAffinity(GetCurrentThread(), &thread))
        process_group = thread.Group;
    std::vector<int> cpus = UsableGroupCpus(active, process_group, process_group < 0 ? 0 : process);
    if (cpus.empty()) *error = "the system names no processor this process may use";
    return cpus;
}

}  // namespace hwcheck
