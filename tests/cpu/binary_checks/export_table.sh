#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Fails unless the library's dynamic symbol table is exactly its interface.
#
# A host resolves CPUCheck and MemCheck by their plain names and links
# against the two classes as a whole, private members included, so each of
# those must be exported, and the two functions with C linkage, as must the
# functions of the C interfaces (hwselftest_c.h, hwselftest_ram.h,
# hwselftest_stress.h). Anything
# else that is exported (an internal helper, a RapidJSON or standard-library
# instantiation) becomes something hosts can bind to and clash with, so the
# check also fails on any symbol outside the two classes and the two
# functions.
#
# Usage: export_table.sh LIBRARY
# An ELF library's table is read with $NM (or nm). A Windows DLL's export
# table is read with $OBJDUMP -p (or objdump) and demangled with c++filt (the
# host's: export names carry no leading underscore); a PE table has no symbol
# types, so only the names are checked.
set -eu

lib=${1:?"usage: $0 LIBRARY"}
nm=${NM:-nm}
if [ ! -r "$lib" ]; then
  echo "$0: cannot read $lib" >&2
  exit 2
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
case "$lib" in
  *.dll|*.DLL) format=pe ;;
  *) format=elf ;;
esac
if [ "$format" = pe ]; then
  # The names of the export table, written as nm writes its rows (address 0,
  # type "-") so that both formats go through the same comparison.
  "${OBJDUMP:-objdump}" -p "$lib" |
    awk '/^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
         names && /^[ \t]*\[ *[0-9]+\] / { sub(/^[ \t]*\[ *[0-9]+\] /, ""); print "00000000 - " $0; next }
         names { exit }' >"$tmp/raw"
  c++filt <"$tmp/raw" >"$tmp/demangled"
else
  # -p keeps the symbol table's order, so the raw and demangled lists pair up
  # line by line.
  "$nm" -D --defined-only -p "$lib" >"$tmp/raw"
  "$nm" -D --defined-only -p -C "$lib" >"$tmp/demangled"
fi

# What must be exported, one symbol a line as nm -C spells it, except that
# std::string is written short. The first column is the symbol type nm must
# show, or "-" for any defined type.
cat >"$tmp/required" <<'TABLE'
T CPUCheck
T MemCheck
T hwselftest_cpu_check
T hwselftest_mem_check
T hwselftest_cpu_test
T hwselftest_mem_test
T hwselftest_ram_result_init
T hwselftest_ram_pass_seed
T hwselftest_ram_phases
T hwselftest_ram_name
T hwselftest_ram_planned_bytes
T hwselftest_ram_phase
T hwselftest_ram_run
T hwselftest_ram_check_run
T hwselftest_stress_result_init
T hwselftest_stress_table_version
T hwselftest_stress_kernels
T hwselftest_stress_name
T hwselftest_stress_extension
T hwselftest_stress_instructions
T hwselftest_stress_find
T hwselftest_stress_supported
T hwselftest_stress_elements
T hwselftest_stress_element_bytes
T hwselftest_stress_batch_seed
T hwselftest_stress_digest
T hwselftest_stress_run
T hwselftest_stress_group_kernel
T hwselftest_stress_group_bytes
T hwselftest_stress_run_group
- HardwareDetect::CCpuTest::CCpuTest()
- HardwareDetect::CCpuTest::~CCpuTest()
- HardwareDetect::CCpuTest::operator=(HardwareDetect::CCpuTest const&)
- HardwareDetect::CCpuTest::GetInstance()
- HardwareDetect::CCpuTest::IsSupportSSE()
- HardwareDetect::CCpuTest::IsSupportSSE2()
- HardwareDetect::CCpuTest::IsSupportSSE3()
- HardwareDetect::CCpuTest::IsSupportSSSE3()
- HardwareDetect::CCpuTest::IsSupportSSE41()
- HardwareDetect::CCpuTest::IsSupportSSE42()
- HardwareDetect::CCpuTest::TestSSE(std::string&)
- HardwareDetect::CCpuTest::TestSSE2(std::string&)
- HardwareDetect::CCpuTest::TestSSE3(std::string&)
- HardwareDetect::CCpuTest::TestSSSE3(std::string&)
- HardwareDetect::CCpuTest::TestSSE41(std::string&)
- HardwareDetect::CCpuTest::TestSSE42(std::string&)
- HardwareDetect::CCpuTest::TestSSE_Load()
- HardwareDetect::CCpuTest::TestSSE_Set()
- HardwareDetect::CCpuTest::TestSSE_Store()
- HardwareDetect::CCpuTest::TestSSSE3_AbsoluteValue()
- HardwareDetect::CCpuTest::TestSSSE3_Arithmetic()
- HardwareDetect::CCpuTest::TestSSSE3_DotProductCalc()
- HardwareDetect::CCpuTest::TestSSE41_Arithmetic()
- HardwareDetect::CCpuTest::TestSSE41_BitCompare()
- HardwareDetect::CCpuTest::TestSSE41_Bit_Conversion()
- HardwareDetect::CCpuTest::TestSSE41_BitwiseComparison()
- HardwareDetect::CCpuTest::TestSSE41_Blend()
- HardwareDetect::CCpuTest::TestSSE41_DotProduct()
- HardwareDetect::CCpuTest::TestSSE41_ExtractBit()
- HardwareDetect::CCpuTest::TestSSE41_InsertBit()
- HardwareDetect::CCpuTest::TestSSE41_MinMax()
- HardwareDetect::CCpuTest::TestSSE42_BitCompare()
- HardwareDetect::CCpuTest::TestSSE42_CalculateBit()
- HardwareDetect::CCpuTest::TestSSE42_CRC()
- HardwareDetect::CMemFaultDetect::CMemFaultDetect()
- HardwareDetect::CMemFaultDetect::CMemFaultDetect(HardwareDetect::CMemFaultDetect const&)
- HardwareDetect::CMemFaultDetect::operator=(HardwareDetect::CMemFaultDetect const&)
- HardwareDetect::CMemFaultDetect::~CMemFaultDetect()
- vtable for HardwareDetect::CMemFaultDetect
- typeinfo for HardwareDetect::CMemFaultDetect
- typeinfo name for HardwareDetect::CMemFaultDetect
- HardwareDetect::CMemFaultDetect::GetInstance()
- HardwareDetect::CMemFaultDetect::CheckStuckAddr(std::string&, int&)
- HardwareDetect::CMemFaultDetect::CheckRandom(std::string&, int&)
- HardwareDetect::CMemFaultDetect::CheckArithOperation(std::string&, int&)
- HardwareDetect::CMemFaultDetect::CheckLogicOperation(std::string&, int&)
- HardwareDetect::CMemFaultDetect::CheckLineSeq(std::string&, int&)
- HardwareDetect::CMemFaultDetect::CheckSolidHighBits(std::string&, int&)
- HardwareDetect::CMemFaultDetect::CheckBlockSeq(std::string&, int&)
- HardwareDetect::CMemFaultDetect::CheckBoard(std::string&, int&)
- HardwareDetect::CMemFaultDetect::CheckBitSpread(std::string&, int&)
- HardwareDetect::CMemFaultDetect::CheckBitFlip(std::string&, int&)
- HardwareDetect::CMemFaultDetect::CheckBit1Walk(std::string&, int&)
- HardwareDetect::CMemFaultDetect::CheckBit0Walk(std::string&, int&)
- HardwareDetect::CMemFaultDetect::Check8BitRandom(std::string&, int&)
- HardwareDetect::CMemFaultDetect::Check16BitRandom(std::string&, int&)
- HardwareDetect::CMemFaultDetect::_CallMemMain(HardwareDetect::MemCommandCode, int&)
- HardwareDetect::CMemFaultDetect::_SwitchMemCmdCode(HardwareDetect::MemCommandCode, int&)
- HardwareDetect::CMemFaultDetect::_InitDevice()
- HardwareDetect::CMemFaultDetect::_UnInitDevice()
TABLE

awk -v lib="$lib" -v format="$format" '
function strip(line) {  # "0000a1b0 T name" -> "name"
  sub(/^[0-9a-fA-F]+ [A-Za-z?-] /, "", line)
  return line
}
function short_string(name,    long, i) {
  long = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >"
  while ((i = index(name, long)) > 0)
    name = substr(name, 1, i - 1) "std::string" substr(name, i + length(long))
  return name
}
function in_interface(name) {
  if (name == "CPUCheck" || name == "MemCheck") return 1
  if (name ~ /^hwselftest_(cpu|mem)_(check|test)$/) return 1
  if (name ~ /^hwselftest_ram_(result_init|pass_seed|phases|name|planned_bytes|phase|run|check_run)$/) return 1
  if (name ~ /^hwselftest_stress_(result_init|table_version|kernels|name|extension|instructions|find|supported|elements|element_bytes|batch_seed|digest|run|group_kernel|group_bytes|run_group)$/) return 1
  if (index(name, "HardwareDetect::CCpuTest::") == 1) return 1
  if (index(name, "HardwareDetect::CMemFaultDetect::") == 1) return 1
  return name ~ /^(vtable|typeinfo|typeinfo name) for HardwareDetect::(CCpuTest|CMemFaultDetect)$/
}

FNR == 1 { file++ }
file == 1 {
  name = $0
  sub(/^[^ ]+ /, "", name)
  # A DLL exports the typeinfo object of the class but not its name string, which
  # only the typeinfo inside the DLL refers to.
  if (format == "pe" && name ~ /^typeinfo name for /) next
  order[++wanted] = name
  want_type[name] = format == "pe" ? "-" : $1
  next
}
file == 2 {
  raw[FNR] = strip($0)
  rawtype[FNR] = $2
  rawaddr[FNR] = $1
  rows = FNR
  next
}
file == 3 {
  if (rawaddr[FNR] != $1 || rawtype[FNR] != $2) {
    print lib ": nm -D and nm -D -C disagree at line " FNR; broken = 1; exit 2
  }
  name = short_string(strip($0))
  type[name] = type[name] $2
  if (!in_interface(name) || ((name == "CPUCheck" || name == "MemCheck") && raw[FNR] != name)) {
    leaked[++leaks] = $2 " " name (raw[FNR] != name ? "  [" raw[FNR] "]" : "")
  }
  next
}

END {
  if (broken) exit 2
  if (rows == 0) { print lib ": no defined dynamic symbol at all"; exit 1 }
  for (i = 1; i <= wanted; i++) {
    name = order[i]
    if (!(name in type)) {
      missing[++misses] = name
    } else if (want_type[name] != "-" && index(type[name], want_type[name]) == 0) {
      missing[++misses] = name " (exported as type " type[name] ", must be " want_type[name] ")"
    }
  }
  for (i = 1; i <= misses; i++) print "missing: " missing[i]
  for (i = 1; i <= leaks; i++) print "not part of the interface: " leaked[i]
  if (misses || leaks) {
    print lib ": " (misses + 0) " required symbol(s) missing, " (leaks + 0) " symbol(s) exported beyond the interface"
    exit 1
  }
  print lib ": " rows " dynamic symbols, all " wanted " required names present, nothing else"
}
' "$tmp/required" "$tmp/raw" "$tmp/demangled"
