#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the licence files of the Windows ZIP into OUT_DIR.

The ZIP ships hwselftest.dll and hwcheck.exe under the Apache License 2.0
and, beside them, the MinGW-w64 runtime DLLs, which come under their own
licences. Every licence text is taken from the Debian packages installed on
the build machine, so the repository carries none of them:

  LICENSE.txt                  this project's licence (base-files' copy)
  THIRD-PARTY-NOTICES.txt      which DLL is under which licence, and where
                               its source is to be had (package versions)
  licenses/GPL-3.txt           libgcc and libstdc++ ...
  licenses/GCC-exception-3.1.txt  ... with the GCC Runtime Library Exception
  licenses/winpthreads.txt     libwinpthread's copyright and licence
                               paragraphs from mingw-w64's copyright file

windows_notices.py OUT_DIR DLL_PATH...
"""
import os
import re
import subprocess
import sys

COMMON_LICENSES = "/usr/share/common-licenses"


def fail(message):
    sys.exit(f"windows_notices.py: {message}")


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError as e:
        fail(f"cannot read {path}: {e.strerror}")


def owning_package(path):
    """The binary package that installed PATH, its version and its source."""
    real = os.path.realpath(path)
    for candidate in (path, real):
        result = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if result.returncode == 0:
            package = result.stdout.split(":", 1)[0].strip()
            break
    else:
        fail(f"no Debian package owns {path}")
    fields = subprocess.run(
        ["dpkg-query", "-W", "-f=${Version}\t${source:Package}\t${source:Version}", package],
        capture_output=True, text=True, check=True).stdout.split("\t")
    return package, fields[0], fields[1], fields[2]


def gcc_exception(copyright_text):
    """The GCC Runtime Library Exception as Debian's gcc copyright file holds it."""
    match = re.search(r"^GCC RUNTIME LIBRARY EXCEPTION\n.*?requirements of the license of GCC\.\n",
                      copyright_text, re.S | re.M)
    if not match:
        fail("the GCC Runtime Library Exception is not in gcc-mingw-w64-base's copyright file")
    return match.group(0)


def winpthreads_paragraphs(copyright_text):
    """The Files paragraphs of winpthreads' library code (not its tests) and
    the stand-alone License paragraphs that they name without a text."""
    paragraphs = re.split(r"\n\s*\n", copyright_text)
    chosen, named = [], []
    for paragraph in paragraphs:
        files = re.match(r"Files:(.*?)(?=^\S)", paragraph + "\n", re.S | re.M)
        if not files or "winpthreads/" not in files.group(1):
            continue
        if "tests_pthread" in files.group(1):
            continue
        chosen.append(paragraph)
        license_field = re.search(r"^License: *(\S+) *\n?(.*)", paragraph, re.S | re.M)
        if license_field and not license_field.group(2).strip():
            named.append(license_field.group(1))
    if not chosen:
        fail("no winpthreads paragraph in mingw-w64's copyright file")
    for name in dict.fromkeys(named):
        for paragraph in paragraphs:
            if paragraph.startswith(f"License: {name}\n"):
                chosen.append(paragraph)
                break
        else:
            if name != "public-domain":
                fail(f"the licence {name} has no text in mingw-w64's copyright file")
    return "\n\n".join(chosen) + "\n"


def main():
    if len(sys.argv) < 3:
        fail("usage: windows_notices.py OUT_DIR DLL_PATH...")
    out, dlls = sys.argv[1], sys.argv[2:]
    os.makedirs(os.path.join(out, "licenses"), exist_ok=True)

    def write(name, text):
        with open(os.path.join(out, name), "w", encoding="utf-8", newline="\r\n") as f:
            f.write(text)

    write("LICENSE.txt", read(f"{COMMON_LICENSES}/Apache-2.0"))
    write("licenses/GPL-3.txt", read(f"{COMMON_LICENSES}/GPL-3"))

    gcc_dlls, pthread_dlls = [], []
    for dll in dlls:
        name = os.path.basename(dll)
        (pthread_dlls if name.startswith("libwinpthread") else gcc_dlls).append((name, owning_package(dll)))
    if not gcc_dlls or not pthread_dlls:
        fail("expected the GCC runtime DLLs and libwinpthread among: " + " ".join(dlls))

    write("licenses/GCC-exception-3.1.txt",
          gcc_exception(read("/usr/share/doc/gcc-mingw-w64-base/copyright")))
    pthread_package = pthread_dlls[0][1][0]
    write("licenses/winpthreads.txt",
          winpthreads_paragraphs(read(f"/usr/share/doc/{pthread_package}/copyright")))

    lines = [
        "hwselftest.dll and hwcheck.exe are licensed under the Apache License,",
        "Version 2.0: see LICENSE.txt.",
        "",
        "The other DLLs in this folder are the MinGW-w64 runtime that they need,",
        "as Debian builds and ships it. They are not part of hwselftest and come",
        "under their own licences:",
        "",
    ]
    for name, (package, version, source, source_version) in gcc_dlls:
        lines.append(f"  {name}: from Debian's {package} {version}")
    lines += [
        "    GCC's runtime libraries (libgcc, libstdc++), licensed under the GNU",
        "    General Public License, version 3 or later (licenses/GPL-3.txt), with",
        "    the GCC Runtime Library Exception, version 3.1",
        "    (licenses/GCC-exception-3.1.txt).",
    ]
    sources = sorted({(source, source_version) for _, (_, _, source, source_version) in gcc_dlls})
    for source, source_version in sources:
        lines += [
            f"    Their complete source is Debian's source package {source},",
            f"    version {source_version} (for example: apt-get source {source}={source_version}),",
            "    which Debian's archives keep with the binary packages built from it.",
        ]
    for name, (package, version, source, source_version) in pthread_dlls:
        lines += [
            f"  {name}: from Debian's {package} {version}",
            "    winpthreads, the POSIX threads library of the MinGW-w64 project;",
            "    its copyright and licence terms are in licenses/winpthreads.txt.",
            f"    Its source is Debian's source package {source}, version {source_version}.",
        ]
    write("THIRD-PARTY-NOTICES.txt", "\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
