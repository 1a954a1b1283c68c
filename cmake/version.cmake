# SPDX-License-Identifier: Apache-2.0
# The version that is built, included before project(). Set it with
#   cmake -DHWSELFTEST_VERSION=1.0.1 (and -DHWSELFTEST_DEB_REVISION=2 for the
#   Debian packages' revision; scripts/package.sh --version 1.0.1-2 does both)
# It goes into the library's file name and the packages' files
# (libhwselftest.so.1.0.1, the CMake package's version file, the .pc file,
# the packages' versions and changelog entry), and into the one generated
# source file that holds hwcheck's --version, so that a build of another
# version recompiles that file and relinks, nothing more.
set(HWSELFTEST_VERSION 1.0.0 CACHE STRING "The version to build, MAJOR.MINOR.PATCH")
if(NOT HWSELFTEST_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "HWSELFTEST_VERSION must be MAJOR.MINOR.PATCH, like 1.0.1, not '${HWSELFTEST_VERSION}'")
endif()
# The variables that project() and CPack would overwrite, given on the
# command line, say so instead of being ignored.
foreach(hwselftest_ignored PROJECT_VERSION CPACK_PACKAGE_VERSION
                           CPACK_DEBIAN_PACKAGE_VERSION CPACK_DEBIAN_PACKAGE_RELEASE)
  if(DEFINED CACHE{${hwselftest_ignored}})
    unset(${hwselftest_ignored} CACHE)
    message(FATAL_ERROR "-D${hwselftest_ignored} is not how the version is set here: configure with "
            "-DHWSELFTEST_VERSION=MAJOR.MINOR.PATCH and, for the Debian packages' revision, "
            "-DHWSELFTEST_DEB_REVISION=N (see cmake/version.cmake)")
  endif()
endforeach()

# hwselftest_version_source(TARGET): adds to TARGET the one generated source
# file that holds the version, hwcheck::kVersion (hwcheck/version.h).
function(hwselftest_version_source target)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.cpp.in
                 ${PROJECT_BINARY_DIR}/generated/hwcheck_version.cpp @ONLY)
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/generated/hwcheck_version.cpp)
endfunction()
