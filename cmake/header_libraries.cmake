# SPDX-License-Identifier: Apache-2.0
# Header-only dependencies as interface targets of system headers.
#
# A header folder is added from a folder in the build tree that holds only
# that one folder (a link to it). A cross build must not put the host's
# /usr/include itself on the include path: its C library headers would shadow
# the target's own.
#
# hwselftest_header_library(TARGET FOLDER HEADER PACKAGE): TARGET gives the
# headers of FOLDER (found where FOLDER/HEADER exists); PACKAGE names the
# Debian package for the error message.
function(hwselftest_header_library target folder header package)
  find_path(HWSELFTEST_${folder}_DIR ${folder}/${header}
    PATHS /usr/include /usr/local/include
    NO_CMAKE_FIND_ROOT_PATH)
  if(NOT HWSELFTEST_${folder}_DIR)
    message(FATAL_ERROR "${folder}/${header} not found: install ${package}")
  endif()
  set(root ${PROJECT_BINARY_DIR}/header-libraries/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${HWSELFTEST_${folder}_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${root})
endfunction()

hwselftest_header_library(hwselftest_rapidjson rapidjson document.h rapidjson-dev)
