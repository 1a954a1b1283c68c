# SPDX-License-Identifier: Apache-2.0
# hwcheck's systemd units, for the hwcheck Debian package (component
# deb_hwcheck, which only scripts/package.sh installs):
#   hwcheck.service, hwcheck.timer          the checks, daily, enabled
#   hwcheck-ram.service, hwcheck-ram.timer  the RAM test, weekly, disabled
# The services write their Prometheus files into node_exporter's textfile
# directory with --output. Both share the sandbox of
# packaging/systemd/sandbox.conf and add what each needs.
set(HWSELFTEST_TEXTFILE_DIR /var/lib/prometheus/node-exporter CACHE PATH
    "node_exporter's textfile directory, which hwcheck's services write into")
set(HWSELFTEST_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE PATH
    "Where the Debian package puts the systemd units")
# The package installs under /usr whatever this tree's prefix is.
set(HWSELFTEST_DEB_BINDIR /usr/bin)
set(HWSELFTEST_DEB_DOC_DIR /usr/share/doc/hwcheck)

set(hwselftest_units_dir ${PROJECT_SOURCE_DIR}/packaging/systemd)
file(READ ${hwselftest_units_dir}/sandbox.conf HWSELFTEST_UNIT_SANDBOX)
string(CONFIGURE "${HWSELFTEST_UNIT_SANDBOX}" HWSELFTEST_UNIT_SANDBOX @ONLY)
string(STRIP "${HWSELFTEST_UNIT_SANDBOX}" HWSELFTEST_UNIT_SANDBOX)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${hwselftest_units_dir}/sandbox.conf)
set(hwselftest_units)
foreach(service hwcheck hwcheck-ram)
  configure_file(${hwselftest_units_dir}/${service}.service.in
                 ${PROJECT_BINARY_DIR}/packaging/${service}.service @ONLY)
  list(APPEND hwselftest_units ${PROJECT_BINARY_DIR}/packaging/${service}.service
                               ${hwselftest_units_dir}/${service}.timer)
endforeach()
install(FILES ${hwselftest_units} DESTINATION ${HWSELFTEST_SYSTEMD_UNIT_DIR}
  COMPONENT deb_hwcheck EXCLUDE_FROM_ALL)
install(DIRECTORY DESTINATION ${HWSELFTEST_TEXTFILE_DIR} COMPONENT deb_hwcheck EXCLUDE_FROM_ALL)
