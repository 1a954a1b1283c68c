# SPDX-License-Identifier: Apache-2.0
"""The RAM test's interface from Python's ctypes, as a Python host would use it:
the structures declared field by field as in hwselftest_ram.h, a region of
a ctypes buffer aligned to 64 bytes, the barrier and progress as Python
callbacks. A bit the barrier flips comes back as one fault at its address and
bit; progress adds up to the planned bytes; a cleared run flag stops.

Usage: ram_ctypes_test.py LIBRARY"""
import ctypes
import sys
import unittest

OWN_ADDRESS, ALGORITHMS, DEFAULT = 0, 9, 0x17F
OK, STOPPED, INVALID_ARGUMENT = 0, 1, -1
DATA, ADDRESS, COPY = 0, 1, 2
STUCK, STAYS, ONCE = 1, 2, 3

u32, u64 = ctypes.c_uint32, ctypes.c_uint64
BARRIER = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
PROGRESS = ctypes.CFUNCTYPE(None, ctypes.c_void_p, u64)


class Fault(ctypes.Structure):
    _fields_ = [("address", u64), ("expected", u64), ("actual", u64), ("bits", u64),
                ("algorithm", u32), ("pass_", u32), ("phase", u32), ("kind", u32),
                ("partner", u64), ("reread", u64), ("persistence", u32), ("reserved0", u32),
                ("reserved", u64 * 3)]


class Result(ctypes.Structure):
    _fields_ = [("faults", ctypes.POINTER(Fault)), ("capacity", ctypes.c_size_t),
                ("stored", ctypes.c_size_t), ("total", u64), ("bit_mask", u64),
                ("bit_faults", u64 * 64), ("bytes", u64),
                ("data_faults", u64), ("data_bit_mask", u64), ("data_bit_faults", u64 * 64),
                ("address_faults", u64), ("address_bit_mask", u64),
                ("address_bit_faults", u64 * 64), ("copy_faults", u64), ("persistence", u64 * 4),
                ("reserved", u64 * 24)]


class Options(ctypes.Structure):
    _fields_ = [("tests", u32), ("flags", u32), ("pass_", u32), ("bit_fade_ms", u32),
                ("seed", u64), ("run_flag", ctypes.POINTER(ctypes.c_int)),
                ("barrier", BARRIER), ("progress", PROGRESS), ("user", ctypes.c_void_p),
                ("reserved", u64 * 8)]


lib = ctypes.CDLL(sys.argv[1])
lib.hwselftest_ram_result_init.argtypes = [ctypes.POINTER(Result), ctypes.POINTER(Fault),
                                           ctypes.c_size_t]
lib.hwselftest_ram_result_init.restype = None
lib.hwselftest_ram_pass_seed.argtypes = [u64, u32]
lib.hwselftest_ram_pass_seed.restype = u64
lib.hwselftest_ram_name.argtypes = [ctypes.c_int]
lib.hwselftest_ram_name.restype = ctypes.c_char_p
lib.hwselftest_ram_planned_bytes.argtypes = [u32, ctypes.c_size_t]
lib.hwselftest_ram_planned_bytes.restype = u64
lib.hwselftest_ram_run.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(Options),
                                   ctypes.POINTER(Result)]
lib.hwselftest_ram_run.restype = ctypes.c_int


class Region:
    """bytes of a ctypes buffer, starting on a 64-byte boundary."""

    def __init__(self, size):
        self.buffer = ctypes.create_string_buffer(size + 64)
        base = ctypes.addressof(self.buffer)
        self.address = base + (-base % 64)
        self.size = size
        self.words = (ctypes.c_uint64 * (size // 8)).from_address(self.address)


def result(capacity=8):
    faults = (Fault * capacity)()
    r = Result()
    lib.hwselftest_ram_result_init(ctypes.byref(r), faults, capacity)
    return r, faults


class RamTest(unittest.TestCase):
    def test_flip_at_the_barrier_is_one_fault_at_its_address_and_bit(self):
        region = Region(128 * 1024)
        calls = []

        def barrier(_):
            if not calls:
                region.words[777] ^= 1 << 41
            calls.append(1)

        progressed = []
        options = Options(tests=1 << OWN_ADDRESS, seed=lib.hwselftest_ram_pass_seed(1, 0),
                          barrier=BARRIER(barrier),
                          progress=PROGRESS(lambda _, n: progressed.append(n)))
        r, faults = result()
        self.assertEqual(lib.hwselftest_ram_run(region.address, region.size,
                                                ctypes.byref(options), ctypes.byref(r)), OK)
        self.assertEqual(len(calls), 4)  # own address has four phases
        self.assertEqual((r.total, r.stored, r.bit_mask, r.bit_faults[41]), (1, 1, 1 << 41, 1))
        self.assertEqual(faults[0].address, region.address + 777 * 8)
        self.assertEqual(faults[0].bits, 1 << 41)
        # Bit 41 of a 64-bit address word: the word looks like its partner's
        # own address, and stays so until rewritten.
        self.assertEqual((faults[0].kind, faults[0].partner, faults[0].persistence),
                         (ADDRESS, faults[0].address ^ (1 << 41), STAYS))
        self.assertEqual(faults[0].reread, faults[0].actual)
        self.assertEqual((r.address_faults, r.address_bit_faults[41], r.data_faults), (1, 1, 0))
        self.assertEqual((r.persistence[STAYS], list(faults[0].reserved)), (1, [0] * 3))
        self.assertEqual((faults[0].algorithm, faults[0].phase), (OWN_ADDRESS, 1))
        self.assertEqual(sum(progressed), r.bytes)
        self.assertEqual(r.bytes, lib.hwselftest_ram_planned_bytes(1 << OWN_ADDRESS, region.size))

    def test_cleared_run_flag_and_bad_region(self):
        region = Region(64 * 1024)
        run = ctypes.c_int(0)
        options = Options(tests=DEFAULT, run_flag=ctypes.pointer(run))
        r, _ = result()
        self.assertEqual(lib.hwselftest_ram_run(region.address, region.size,
                                                ctypes.byref(options), ctypes.byref(r)), STOPPED)
        self.assertEqual(r.bytes, 0)
        self.assertEqual(lib.hwselftest_ram_run(region.address + 8, region.size - 64,
                                                ctypes.byref(options), ctypes.byref(r)),
                         INVALID_ARGUMENT)
        # A reserved word of the options is a later version's field.
        later = Options(tests=DEFAULT)
        later.reserved[0] = 1
        self.assertEqual(lib.hwselftest_ram_run(region.address, region.size,
                                                ctypes.byref(later), ctypes.byref(r)),
                         INVALID_ARGUMENT)
        self.assertEqual([lib.hwselftest_ram_name(a) for a in (0, ALGORITHMS - 1, ALGORITHMS)],
                         [b"own-address", b"narrow-writes", None])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
