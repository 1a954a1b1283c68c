# The Debian packages that scripts/package.sh makes with CPack's DEB
# generator, one per install component:
#   libhwselftest1      the shared library (named for its SONAME), Multi-Arch: same,
#                       so the amd64 and i386 packages install side by side
#   libhwselftest-dev   headers, link-time library, CMake package, .pc file
#   hwcheck             the program with hwcheck.service and hwcheck.timer
# They are built from a tree configured with -DCMAKE_INSTALL_PREFIX=/usr
# -DHWSELFTEST_DEBIAN_PACKAGES=ON, which adds the units and each package's
# copyright and changelog.
set(HWSELFTEST_DEB_REVISION 1)
set(HWSELFTEST_DEB_MAINTAINER "hwselftest maintainers <maintainers@users.noreply.c-seed-c3e42a39.example>"
    CACHE STRING "The Maintainer field of the Debian packages")
set(hwselftest_deb_packages runtime libhwselftest${PROJECT_VERSION_MAJOR}
                            development libhwselftest-dev
                            hwcheck hwcheck)

if(HWSELFTEST_DEBIAN_PACKAGES)
  # Every package carries its copyright and changelog. The library's are the
  # same bytes for each architecture (gzip -n: no name or time in the
  # header), as files shared by Multi-Arch: same packages must be.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
                 ${PROJECT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
  find_program(HWSELFTEST_GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
    COMMAND ${HWSELFTEST_GZIP} -9nc ${PROJECT_BINARY_DIR}/packaging/changelog.Debian
            > ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.Debian)
  add_custom_target(hwselftest_deb_changelog ALL
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
  while(hwselftest_deb_packages)
    list(POP_FRONT hwselftest_deb_packages component package)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
                  ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endwhile()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hwselftest)
set(CPACK_PACKAGE_VENDOR hwselftest)
set(CPACK_PACKAGE_CONTACT "${HWSELFTEST_DEB_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development hwcheck)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${HWSELFTEST_DEB_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
# Installed as DESTDIR=staging with the prefix /usr, so that what is filled
# in at install time (the .pc file's prefix) names /usr, not the staging
# directory.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for the package that holds the shared library (the runtime).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The build tree's architecture (the i386 tree makes i386 packages).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
else()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
set(hwselftest_deb_version "${PROJECT_VERSION}-${HWSELFTEST_DEB_REVISION}")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libhwselftest${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/libhwselftest/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
"hardware self-test library for x86 PCs
Checks the processor's SIMD extensions (SSE to SSE4.2) with small fixed
computations and system memory with fourteen pattern tests over a 2 MiB
buffer, returning a JSON check report, numeric result codes and message
tokens. This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libhwselftest-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libhwselftest${PROJECT_VERSION_MAJOR} (= ${hwselftest_deb_version})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
"hardware self-test library for x86 PCs - development files
The C++ and C headers, the link-time library, the CMake package
(find_package(hwselftest CONFIG)) and the pkg-config file of the
hwselftest library, which checks the processor's SIMD extensions and
system memory.")

set(CPACK_DEBIAN_HWCHECK_PACKAGE_NAME hwcheck)
set(CPACK_DEBIAN_HWCHECK_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_HWCHECK_PACKAGE_DEPENDS
    "libhwselftest${PROJECT_VERSION_MAJOR} (= ${hwselftest_deb_version})")
set(CPACK_DEBIAN_HWCHECK_PACKAGE_SUGGESTS prometheus-node-exporter)
set(CPACK_DEBIAN_HWCHECK_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/hwcheck/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/hwcheck/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/hwcheck/postrm)
set(CPACK_COMPONENT_HWCHECK_DESCRIPTION
"hardware self-test of the CPU's SIMD extensions and of memory
hwcheck runs the hwselftest library's checks on this machine and reports
them for a person, as JSON Lines or as a Prometheus textfile-collector
file. A systemd timer runs it daily and writes the file into
node_exporter's textfile directory.")

include(CPack)
