# hwcheck.service and hwcheck.timer, for the hwcheck Debian package: the
# service writes the Prometheus file into node_exporter's textfile directory
# with --output, the timer starts it daily.
set(HWSELFTEST_TEXTFILE_DIR /var/lib/prometheus/node-exporter CACHE PATH
    "node_exporter's textfile directory, which hwcheck.service writes into")
set(HWSELFTEST_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE PATH
    "Where the systemd units are installed")
set(HWSELFTEST_DOC_DIR ${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/hwcheck)
configure_file(${PROJECT_SOURCE_DIR}/packaging/hwcheck.service.in
               ${PROJECT_BINARY_DIR}/packaging/hwcheck.service @ONLY)
if(HWSELFTEST_DEBIAN_PACKAGES)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/hwcheck.service
                ${PROJECT_SOURCE_DIR}/packaging/hwcheck.timer
    DESTINATION ${HWSELFTEST_SYSTEMD_UNIT_DIR} COMPONENT hwcheck)
  install(DIRECTORY DESTINATION ${HWSELFTEST_TEXTFILE_DIR} COMPONENT hwcheck)
  install(FILES README.md DESTINATION ${HWSELFTEST_DOC_DIR} COMPONENT hwcheck)
  install(DIRECTORY docs/ DESTINATION ${HWSELFTEST_DOC_DIR}/docs COMPONENT hwcheck FILES_MATCHING PATTERN "*.md")
endif()
