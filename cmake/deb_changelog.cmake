# SPDX-License-Identifier: Apache-2.0
# Writes a Debian package's changelog.Debian.gz at install time, from
# packaging/debian/changelog.in: the version and revision built, dated by
# SOURCE_DATE_EPOCH when set (then every architecture's file is the same
# bytes) or now. Included by the deb_* components' install code with
#   hwselftest_changelog_{package,version,maintainer,template,gzip,out}
string(TIMESTAMP HWSELFTEST_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(HWSELFTEST_CHANGELOG_VERSION "${hwselftest_changelog_version}")
set(HWSELFTEST_DEB_MAINTAINER "${hwselftest_changelog_maintainer}")
get_filename_component(hwselftest_changelog_dir "${hwselftest_changelog_out}" DIRECTORY)
configure_file("${hwselftest_changelog_template}" "${hwselftest_changelog_dir}/changelog.Debian" @ONLY)
execute_process(COMMAND "${hwselftest_changelog_gzip}" -9nf "${hwselftest_changelog_dir}/changelog.Debian"
                COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Installing: ${hwselftest_changelog_out}")
