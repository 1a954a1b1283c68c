# SPDX-License-Identifier: Apache-2.0
"""The stress interface from Python's ctypes, as a Python host would use it:
the structures declared field by field as in hwselftest_stress.h. Every
kernel the processor has runs a short batch clean, with the digest of its
batch; the others are refused; a run flag that is already 0 stops a call
before any repetition; a batch above the largest is refused.

Usage: stress_ctypes_test.py LIBRARY"""
import ctypes
import sys
import unittest

OK, STOPPED, INVALID_ARGUMENT, UNSUPPORTED = 0, 1, -1, -2
MAX_BATCH = 65536

u32, u64 = ctypes.c_uint32, ctypes.c_uint64


class Failure(ctypes.Structure):
    _fields_ = [("seed", u64), ("repetition", u64), ("expected", u64), ("actual", u64),
                ("bits", u64), ("kernel", u32), ("element", u32), ("step", u32),
                ("located", u32), ("instruction", ctypes.c_char * 24)]


class Result(ctypes.Structure):
    _fields_ = [("failures", ctypes.POINTER(Failure)), ("capacity", ctypes.c_size_t),
                ("stored", ctypes.c_size_t), ("failures_total", u64),
                ("failing_repetitions", u64), ("repetitions", u64), ("operations", u64),
                ("kernel_ns", u64), ("reference_ns", u64), ("digest", u64)]


class Options(ctypes.Structure):
    _fields_ = [("seed", u64), ("batch", u32), ("flags", u32), ("repetitions", u64),
                ("run_flag", ctypes.POINTER(ctypes.c_int))]


lib = ctypes.CDLL(sys.argv[1])
lib.hwselftest_stress_result_init.argtypes = [ctypes.POINTER(Result), ctypes.POINTER(Failure),
                                              ctypes.c_size_t]
lib.hwselftest_stress_result_init.restype = None
for name in ("name", "extension", "instructions"):
    getattr(lib, "hwselftest_stress_" + name).restype = ctypes.c_char_p
    getattr(lib, "hwselftest_stress_" + name).argtypes = [ctypes.c_int]
lib.hwselftest_stress_digest.restype = u64
lib.hwselftest_stress_digest.argtypes = [ctypes.c_int, u64, u32]
lib.hwselftest_stress_batch_seed.restype = u64
lib.hwselftest_stress_batch_seed.argtypes = [u64, u64]
lib.hwselftest_stress_run.argtypes = [ctypes.c_int, ctypes.POINTER(Options), ctypes.POINTER(Result)]
lib.hwselftest_stress_find.argtypes = [ctypes.c_char_p]


class StressFromCtypes(unittest.TestCase):
    def run_kernel(self, k, options):
        failures = (Failure * 8)()
        result = Result()
        lib.hwselftest_stress_result_init(ctypes.byref(result), failures, 8)
        return lib.hwselftest_stress_run(k, ctypes.byref(options), ctypes.byref(result)), result

    def test_every_kernel(self):
        ran = 0
        for k in range(lib.hwselftest_stress_kernels()):
            name = lib.hwselftest_stress_name(k).decode()
            with self.subTest(kernel=name):
                self.assertEqual(lib.hwselftest_stress_find(name.encode()), k)
                options = Options(seed=lib.hwselftest_stress_batch_seed(3, k), batch=24, repetitions=2)
                status, result = self.run_kernel(k, options)
                if not lib.hwselftest_stress_supported(k):
                    self.assertEqual(status, UNSUPPORTED)
                    self.assertEqual(result.repetitions, 0)
                    continue
                ran += 1
                self.assertEqual(status, OK)
                self.assertEqual((result.repetitions, result.failures_total, result.stored), (2, 0, 0))
                self.assertEqual(result.digest, lib.hwselftest_stress_digest(k, options.seed, 24))
        self.assertGreater(ran, 0)

    def test_cleared_flag_stops_and_bad_batch_refused(self):
        flag = ctypes.c_int(0)
        options = Options(seed=1, batch=16, repetitions=5, run_flag=ctypes.pointer(flag))
        status, result = self.run_kernel(0, options)
        self.assertEqual(status, STOPPED)
        self.assertEqual(result.repetitions, 0)
        options = Options(seed=1, batch=MAX_BATCH + 1, repetitions=1)
        self.assertEqual(self.run_kernel(0, options)[0], INVALID_ARGUMENT)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
