# SPDX-License-Identifier: Apache-2.0
# Installation: the versioned library, its headers, and packages for
# find_package(hwselftest CONFIG) and pkg-config, plus hwcheck when built.
#
# Three components, which the Debian packages follow: "runtime" (the shared
# library, on Windows with the MinGW runtime DLLs), "development" (headers,
# the link-time library, the CMake package and the .pc file) and "hwcheck"
# (the program). The Debian packages add components of their own
# (cmake/debian_packages.cmake).
include(CMakePackageConfigHelpers)

set(HWSELFTEST_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/hwselftest)

install(TARGETS hwselftest EXPORT hwselftestTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES include/hwselftest.h include/hwselftest_c.h include/hwselftest_ram.h
  include/hwselftest_stress.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

install(EXPORT hwselftestTargets
  NAMESPACE hwselftest::
  FILE hwselftestTargets.cmake
  DESTINATION ${HWSELFTEST_CMAKE_DIR} COMPONENT development)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/hwselftestConfig.cmake.in
  ${PROJECT_BINARY_DIR}/hwselftestConfig.cmake
  INSTALL_DESTINATION ${HWSELFTEST_CMAKE_DIR})
# The version file also refuses a package of the other word size, so a
# 64-bit consumer never picks up an installed 32-bit library.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/hwselftestConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/hwselftestConfig.cmake
  ${PROJECT_BINARY_DIR}/hwselftestConfigVersion.cmake
  DESTINATION ${HWSELFTEST_CMAKE_DIR} COMPONENT development)

# The .pc file. On Windows it finds its prefix from where it lies
# (${pcfiledir}), so the ZIP works wherever it is unpacked. Elsewhere it names
# the prefix the install goes to, which `cmake --install --prefix` can change
# after configuration: everything else is filled in now, the prefix only when
# installing (without DESTDIR, so a staged install names the final prefix).
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(HWSELFTEST_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(HWSELFTEST_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(WIN32)
  file(RELATIVE_PATH hwselftest_pc_up "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" hwselftest_pc_up "${hwselftest_pc_up}")
  set(HWSELFTEST_PC_PREFIX "\${pcfiledir}/${hwselftest_pc_up}")
else()
  set(HWSELFTEST_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/hwselftest.pc.in
               ${PROJECT_BINARY_DIR}/hwselftest.pc.in @ONLY)
install(CODE "configure_file(\"${PROJECT_BINARY_DIR}/hwselftest.pc.in\"
                             \"${PROJECT_BINARY_DIR}/hwselftest.pc\" @ONLY)"
  COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/hwselftest.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

if(TARGET hwcheck)
  if(NOT WIN32)
    # The libraries of the two word sizes live side by side in their
    # multiarch directories, but there is one bin/hwcheck: installing the
    # other word size's hwcheck over it is refused rather than done
    # silently. (The headers are the same bytes for both.)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      set(hwselftest_elf_class 02)
      set(hwselftest_word_size 64-bit)
    else()
      set(hwselftest_elf_class 01)
      set(hwselftest_word_size 32-bit)
    endif()
    install(CODE "
      set(hwcheck_installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/hwcheck\")
      if(EXISTS \"\${hwcheck_installed}\")
        file(READ \"\${hwcheck_installed}\" hwcheck_elf LIMIT 5 HEX)
        if(NOT hwcheck_elf STREQUAL \"7f454c46${hwselftest_elf_class}\")
          message(FATAL_ERROR \"\${hwcheck_installed} is not a ${hwselftest_word_size} hwcheck: \"
            \"this install would replace it. The libraries of both word sizes can share a \"
            \"prefix; install only one hwcheck (for the others: --component runtime and \"
            \"--component development), or remove it first.\")
        endif()
      endif()" COMPONENT hwcheck)
  endif()
  install(TARGETS hwcheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT hwcheck)
  if(NOT WIN32)
    include(${PROJECT_SOURCE_DIR}/cmake/systemd_units.cmake)
  endif()
endif()

if(WIN32)
  # The runtime DLLs go beside the library and hwcheck.exe, where the Windows
  # loader finds them.
  install(FILES ${HWSELFTEST_RUNTIME_DLL_PATHS} DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT runtime)
  # A stripped install (the ZIP's, `cmake --install --strip`) strips the
  # runtime DLLs' debug sections too: Debian ships them with theirs, which
  # are most of the package's size (libstdc++-6.dll: 21 MB with them, 4 MB without; the ZIP unpacks to 5 MB).
  foreach(dll IN LISTS HWSELFTEST_RUNTIME_DLLS)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${dll}\"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()" COMPONENT runtime)
  endforeach()
  # The licences: this project's and the runtime DLLs', with the notice of
  # where the DLLs' source is, taken from the installed Debian packages when
  # the tree is configured (packaging/windows_notices.py).
  find_program(HWSELFTEST_PYTHON3 python3 REQUIRED)
  set(hwselftest_notices ${PROJECT_BINARY_DIR}/notices)
  execute_process(
    COMMAND ${HWSELFTEST_PYTHON3} ${PROJECT_SOURCE_DIR}/packaging/windows_notices.py
            ${hwselftest_notices} ${HWSELFTEST_RUNTIME_DLL_PATHS}
    COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/packaging/windows_notices.py)
  install(FILES ${hwselftest_notices}/LICENSE.txt ${hwselftest_notices}/THIRD-PARTY-NOTICES.txt
    DESTINATION . COMPONENT runtime)
  install(DIRECTORY ${hwselftest_notices}/licenses DESTINATION . COMPONENT runtime)
  # `cpack` (in the build tree) makes a ZIP of the same layout that a Windows
  # user unpacks and runs, from what is built already: packing does not
  # build the whole tree first. Its programs and DLLs are stripped; build
  # the tree as Release for it (scripts/package.sh and scripts/test.sh do).
  set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME hwselftest)
  set(CPACK_PACKAGE_VENDOR hwselftest)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME hwselftest-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME hwselftest-${PROJECT_VERSION}-win32)
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
else()
  include(${PROJECT_SOURCE_DIR}/cmake/debian_packages.cmake)
endif()
