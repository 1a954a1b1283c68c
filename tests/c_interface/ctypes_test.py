# SPDX-License-Identifier: Apache-2.0
"""The C interface from Python's ctypes, as a Python host would use it.

Usage: ctypes_test.py LIBRARY [HWCHECK]

The ctypes example of docs/api.md runs too; it loads the library by its SONAME,
so the library's folder must be on LD_LIBRARY_PATH.

With HWCHECK, the reports must be the bytes `hwcheck cpu --raw` and
`hwcheck memory --raw` print, which are the C++ interface's reports."""
import contextlib
import ctypes
import io
import os
import subprocess
import sys
import time
import unittest

REPORT_MAX = 623  # HWSELFTEST_REPORT_MAX
TOKEN_MAX = 43    # HWSELFTEST_TOKEN_MAX
CHECK_INVALID_ARGUMENT = -1
TEST_INVALID_ARGUMENT = 0xE001
CANCELLED = 0x7015

library_path = sys.argv[1]
hwcheck_path = sys.argv[2] if len(sys.argv) > 2 else None
lib = ctypes.CDLL(library_path)
for name in ("hwselftest_cpu_check", "hwselftest_mem_check"):
    getattr(lib, name).argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    getattr(lib, name).restype = ctypes.c_long
lib.hwselftest_cpu_test.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t]
lib.hwselftest_cpu_test.restype = ctypes.c_ulong
lib.hwselftest_mem_test.argtypes = [ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                    ctypes.c_char_p, ctypes.c_size_t]
lib.hwselftest_mem_test.restype = ctypes.c_ulong


def report(check):
    buffer = ctypes.create_string_buffer(REPORT_MAX)
    length = check(buffer, len(buffer))
    return length, buffer.value


def raw_report(command, timeout):
    out = subprocess.run([hwcheck_path, command, "--raw"], stdout=subprocess.PIPE,
                         check=False, timeout=timeout).stdout
    return out.rstrip(b"\n")


class Reports(unittest.TestCase):
    def check_report(self, check, cls, name, command):
        # The memory check takes what the random device costs (ctest preloads
        # a test device that costs nothing; a real one can take seconds to
        # tens of seconds); hwcheck runs the same check, so it gets a
        # generous multiple of the time measured here.
        start = time.monotonic()
        length, text = report(check)
        seconds = time.monotonic() - start
        self.assertEqual(length, len(text))
        self.assertLess(length, REPORT_MAX)
        # The display name is GBK: a host decodes the report as such.
        self.assertTrue(text.decode("gbk").startswith(
            '{"class":"%s","className":"%s","checkResult":' % (cls, name)), text)
        self.assertTrue(text.endswith(b"]}"), text)
        if hwcheck_path:
            self.assertEqual(text, raw_report(command, timeout=60 + 10 * seconds))

    def test_cpu_report(self):
        self.check_report(lib.hwselftest_cpu_check, "CPUCheck", "CPU检查", "cpu")

    def test_mem_report(self):
        self.check_report(lib.hwselftest_mem_check, "MemCheck", "内存检测", "memory")

    def test_cut_like_snprintf(self):
        length, text = report(lib.hwselftest_cpu_check)
        self.assertEqual(lib.hwselftest_cpu_check(None, 0), length)
        for size in (1, 2, length, length + 1):
            buffer = ctypes.create_string_buffer(b"#" * (length + 8))
            self.assertEqual(lib.hwselftest_cpu_check(buffer, size), length)
            kept = min(length, size - 1)
            self.assertEqual(buffer.raw[:kept + 1], text[:kept] + b"\0", size)
            self.assertEqual(buffer.raw[size:length + 8], b"#" * (length + 8 - size), size)

    def test_null_buffer_with_a_size(self):
        self.assertEqual(lib.hwselftest_cpu_check(None, 8), CHECK_INVALID_ARGUMENT)
        self.assertEqual(lib.hwselftest_mem_check(None, 8), CHECK_INVALID_ARGUMENT)


class Tests(unittest.TestCase):
    def test_cpu_tests(self):
        token = ctypes.create_string_buffer(TOKEN_MAX)
        for extension in range(6):
            code = lib.hwselftest_cpu_test(extension, token, len(token))
            self.assertTrue(token.value.startswith(b"{CPU_MSG_"), token.value)
            self.assertEqual(code == 0, token.value == b"{CPU_MSG_SUCCESS}", token.value)

    def test_out_of_range(self):
        token = ctypes.create_string_buffer(b"stale", TOKEN_MAX)
        flag = ctypes.c_int(1)
        for extension in (-1, 6):
            self.assertEqual(lib.hwselftest_cpu_test(extension, token, len(token)),
                             TEST_INVALID_ARGUMENT)
            self.assertEqual(token.value, b"")
        for command in (-1, 14):
            self.assertEqual(lib.hwselftest_mem_test(command, ctypes.byref(flag), token,
                                                     len(token)), TEST_INVALID_ARGUMENT)
        self.assertEqual(lib.hwselftest_mem_test(0, None, token, len(token)),
                         TEST_INVALID_ARGUMENT)

    def test_memory_test_and_cleared_flag(self):
        token = ctypes.create_string_buffer(TOKEN_MAX)
        flag = ctypes.c_int(1)
        self.assertEqual(lib.hwselftest_mem_test(7, ctypes.byref(flag), token, len(token)), 0)
        self.assertEqual(token.value, b"{MEMORY_MSG_SUCCESS}")
        flag.value = 0
        self.assertEqual(lib.hwselftest_mem_test(7, ctypes.byref(flag), token, len(token)),
                         CANCELLED)
        self.assertEqual(token.value, b"{MEMORY_MSG_CANCLE_FAILED}")


class DocsExample(unittest.TestCase):
    def test_runs(self):
        page = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "api.md")
        with open(page, encoding="utf-8") as f:
            text = f.read()
        section = text.index("\n## The C interface\n")
        start = text.index("\n```python\n", section) + len("\n```python\n")
        example = text[start:text.index("```", start)]
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            exec(compile(example, "docs/api.md", "exec"), {})
        self.assertIn('{"class":"CPUCheck","className":"CPU检查"', out.getvalue())
        self.assertIn("0x0 {MEMORY_MSG_SUCCESS}", out.getvalue())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
