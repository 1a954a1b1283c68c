# Installation: the versioned library, its header, and packages for
# find_package(hwselftest CONFIG) and pkg-config.
include(CMakePackageConfigHelpers)

install(TARGETS hwselftest EXPORT hwselftestTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/hwselftest.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
