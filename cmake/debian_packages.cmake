# SPDX-License-Identifier: Apache-2.0
# The Debian packages that scripts/package.sh makes with CPack's DEB
# generator from the build trees build/x86_64 and build/i386 (the same trees
# the tests use), one package per group of install components:
#   libhwselftest1      runtime + deb_runtime: the shared library (named for
#                       its SONAME), Multi-Arch: same, so the amd64 and i386
#                       packages install side by side
#   libhwselftest-dev   development + deb_development: headers, link-time
#                       library, CMake package, .pc file
#   hwcheck             hwcheck + deb_hwcheck: the program, its units, man
#                       page, bash completion, alert rules and documents
# The deb_* components hold what only the packages have (the units, each
# package's copyright and changelog, the documents); they are left out of
# `cmake --install`, with or without --component, and installed by CPack
# alone, under /usr whatever the tree's prefix.
#
# The packages' version is HWSELFTEST_VERSION (cmake/version.cmake), their
# revision HWSELFTEST_DEB_REVISION; the changelog's entry names both, with
# the date of SOURCE_DATE_EPOCH (scripts/package.sh sets it to the last
# commit's time) or the time of packing.
set(HWSELFTEST_DEB_REVISION 1 CACHE STRING "The Debian revision of the packages (the 1 of 1.0.0-1)")
if(NOT HWSELFTEST_DEB_REVISION MATCHES "^[0-9][0-9A-Za-z.+~]*$")
  message(FATAL_ERROR "HWSELFTEST_DEB_REVISION must start with a digit and hold only "
                      "letters, digits and . + ~, not '${HWSELFTEST_DEB_REVISION}'")
endif()
set(HWSELFTEST_DEB_MAINTAINER "hwselftest maintainers <maintainers@users.noreply.c-seed-c3e42a39.example>"
    CACHE STRING "The Maintainer field of the Debian packages")
set(hwselftest_deb_version "${PROJECT_VERSION}-${HWSELFTEST_DEB_REVISION}")
set(hwselftest_deb_packages runtime libhwselftest${PROJECT_VERSION_MAJOR}
                            development libhwselftest-dev
                            hwcheck hwcheck)
set(hwselftest_deb_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc)
set(hwselftest_deb_dir ${PROJECT_SOURCE_DIR}/packaging/debian)

# Every package carries its copyright and its changelog, written when it is
# packed. The library's are the same bytes for each architecture (gzip -n:
# no name or time in the header), as files shared by Multi-Arch: same
# packages must be.
find_program(HWSELFTEST_GZIP gzip REQUIRED)
while(hwselftest_deb_packages)
  list(POP_FRONT hwselftest_deb_packages component package)
  string(TOUPPER ${component} group)
  set(CPACK_COMPONENT_${group}_GROUP ${component})
  set(CPACK_COMPONENT_DEB_${group}_GROUP ${component})
  install(FILES ${hwselftest_deb_dir}/copyright DESTINATION ${hwselftest_deb_doc}/${package}
    COMPONENT deb_${component} EXCLUDE_FROM_ALL)
  install(CODE "
    set(hwselftest_changelog_package \"${package}\")
    set(hwselftest_changelog_version \"${hwselftest_deb_version}\")
    set(hwselftest_changelog_maintainer \"${HWSELFTEST_DEB_MAINTAINER}\")
    set(hwselftest_changelog_template \"${hwselftest_deb_dir}/changelog.in\")
    set(hwselftest_changelog_gzip \"${HWSELFTEST_GZIP}\")
    set(hwselftest_changelog_out
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${hwselftest_deb_doc}/${package}/changelog.Debian.gz\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/deb_changelog.cmake\")"
    COMPONENT deb_${component} EXCLUDE_FROM_ALL)
endwhile()

if(TARGET hwcheck)
  # The README and the pages of docs/ that it links to, directly or through
  # each other (not the pages about the source tree), in
  # /usr/share/doc/hwcheck and its docs/ folder, left uncompressed so that
  # their links to each other work there. Links to the headers name where
  # libhwselftest-dev puts them.
  set(hwselftest_docs README.md)
  set(hwselftest_docs_todo README.md)
  while(hwselftest_docs_todo)
    list(POP_FRONT hwselftest_docs_todo doc)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${doc})
    file(READ ${PROJECT_SOURCE_DIR}/${doc} text)
    # (Matched from the link's parenthesis: a bracket in a list element
    # would keep CMake from splitting the list.)
    string(REGEX MATCHALL "\\((docs/)?[a-z0-9-]+\\.md" links "${text}")
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\((docs/)?" "docs/" page "${link}")
      if(NOT page IN_LIST hwselftest_docs AND EXISTS ${PROJECT_SOURCE_DIR}/${page})
        list(APPEND hwselftest_docs ${page})
        list(APPEND hwselftest_docs_todo ${page})
      endif()
    endforeach()
  endwhile()
  foreach(doc IN LISTS hwselftest_docs)
    file(READ ${PROJECT_SOURCE_DIR}/${doc} text)
    string(REGEX REPLACE "\\]\\((\\.\\./)?include/" "](/usr/include/" text "${text}")
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/doc/${doc} CONTENT "${text}" @ONLY)
    get_filename_component(dir ${doc} DIRECTORY)
    install(FILES ${PROJECT_BINARY_DIR}/packaging/doc/${doc}
      DESTINATION ${hwselftest_deb_doc}/hwcheck/${dir} COMPONENT deb_hwcheck EXCLUDE_FROM_ALL)
  endforeach()
  # The manual page, its version filled in (tests/packaging/man_page_test.py
  # holds it to hwcheck's help), and the bash completion.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/man/hwcheck.1.in
                 ${PROJECT_BINARY_DIR}/packaging/hwcheck.1 @ONLY)
  install(CODE "
    set(man \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\")
    file(MAKE_DIRECTORY \"\${man}\")
    execute_process(COMMAND \"${HWSELFTEST_GZIP}\" -9nc \"${PROJECT_BINARY_DIR}/packaging/hwcheck.1\"
                    OUTPUT_FILE \"\${man}/hwcheck.1.gz\" COMMAND_ERROR_IS_FATAL ANY)
    message(STATUS \"Installing: \${man}/hwcheck.1.gz\")"
    COMPONENT deb_hwcheck EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/completion/hwcheck
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT deb_hwcheck EXCLUDE_FROM_ALL)
  install(FILES ${hwselftest_deb_dir}/hwcheck/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME hwcheck
    COMPONENT deb_hwcheck EXCLUDE_FROM_ALL)
  # The alert rules, beside the program rather than among the documents,
  # which minimal images often leave out.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/prometheus/hwcheck-alerts.yml
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/hwcheck/prometheus COMPONENT deb_hwcheck EXCLUDE_FROM_ALL)
endif()

# CPack packs what is built already: the packages need the library and
# hwcheck (scripts/package.sh builds those targets), not the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hwselftest)
set(CPACK_PACKAGE_VENDOR hwselftest)
set(CPACK_PACKAGE_CONTACT "${HWSELFTEST_DEB_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL runtime deb_runtime development deb_development)
if(TARGET hwcheck)
  list(APPEND CPACK_COMPONENTS_ALL hwcheck deb_hwcheck)
endif()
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
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The build tree's architecture (the i386 tree makes i386 packages).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
else()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()

# The library's shlibs file is written here rather than by CPack, whose
# generated one comes with postinst and postrm scripts that call ldconfig;
# the package's ldconfig trigger does that. scripts/package.sh adds the
# symbols file.
configure_file(${hwselftest_deb_dir}/libhwselftest/shlibs.in
               ${PROJECT_BINARY_DIR}/packaging/libhwselftest/shlibs @ONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libhwselftest${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${hwselftest_deb_dir}/libhwselftest/triggers
    ${PROJECT_BINARY_DIR}/packaging/libhwselftest/shlibs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"hardware self-test library for x86 PCs
Checks the processor's SIMD extensions (SSE to SSE4.2) with small fixed
computations and system memory with fourteen pattern tests over a 2 MiB
buffer, returning a JSON check report, numeric result codes and message
tokens. This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libhwselftest-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libhwselftest${PROJECT_VERSION_MAJOR} (= ${hwselftest_deb_version})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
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
    ${hwselftest_deb_dir}/hwcheck/postinst
    ${hwselftest_deb_dir}/hwcheck/prerm
    ${hwselftest_deb_dir}/hwcheck/postrm)
set(CPACK_DEBIAN_HWCHECK_DESCRIPTION
"hardware self-test of the CPU's SIMD extensions and of memory
hwcheck runs the hwselftest library's checks on this machine and reports
them for a person, as JSON Lines or as a Prometheus textfile-collector
file. A systemd timer runs it daily and writes the file into
node_exporter's textfile directory; a second one, disabled, runs a RAM
test weekly.")

include(CPack)
