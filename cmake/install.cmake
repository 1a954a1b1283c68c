# Installation: the versioned library, its header, and packages for
# find_package(hwselftest CONFIG) and pkg-config, plus hwcheck when built.
include(CMakePackageConfigHelpers)

set(HWSELFTEST_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/hwselftest)

install(TARGETS hwselftest EXPORT hwselftestTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/hwselftest.h include/hwselftest_c.h include/hwselftest_ram.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT hwselftestTargets
  NAMESPACE hwselftest::
  FILE hwselftestTargets.cmake
  DESTINATION ${HWSELFTEST_CMAKE_DIR})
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
  DESTINATION ${HWSELFTEST_CMAKE_DIR})

# The .pc file names the prefix the install goes to, which
# `cmake --install --prefix` can change after configuration: everything else
# is filled in now, the prefix only when installing.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(HWSELFTEST_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(HWSELFTEST_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(HWSELFTEST_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/hwselftest.pc.in
               ${PROJECT_BINARY_DIR}/hwselftest.pc.in @ONLY)
install(CODE "configure_file(\"${PROJECT_BINARY_DIR}/hwselftest.pc.in\"
                             \"${PROJECT_BINARY_DIR}/hwselftest.pc\" @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/hwselftest.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET hwcheck)
  install(TARGETS hwcheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(WIN32)
  # The runtime DLLs go beside the library and hwcheck.exe, where the Windows
  # loader finds them.
  install(FILES ${HWSELFTEST_RUNTIME_DLL_PATHS} DESTINATION ${CMAKE_INSTALL_BINDIR})
  # `cpack` (in the build tree) makes a ZIP of the same layout that a Windows
  # user unpacks and runs, from what is built already: packing does not
  # build the whole tree first.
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
  include(CPack)
endif()
