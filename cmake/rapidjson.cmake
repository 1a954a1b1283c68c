# RapidJSON (header-only) as the interface target hwselftest_rapidjson.
#
# Its headers are added as system headers from a folder in the build tree
# that holds only the rapidjson/ directory. A cross build must not put the
# host's /usr/include itself on the include path: its C library headers
# would shadow the target's own.
find_path(HWSELFTEST_RAPIDJSON_DIR rapidjson/document.h
  PATHS /usr/include /usr/local/include
  NO_CMAKE_FIND_ROOT_PATH)
if(NOT HWSELFTEST_RAPIDJSON_DIR)
  message(FATAL_ERROR "RapidJSON headers not found: install rapidjson-dev")
endif()
set(hwselftest_rapidjson_root ${PROJECT_BINARY_DIR}/rapidjson-include)
file(MAKE_DIRECTORY ${hwselftest_rapidjson_root})
file(CREATE_LINK ${HWSELFTEST_RAPIDJSON_DIR}/rapidjson
     ${hwselftest_rapidjson_root}/rapidjson SYMBOLIC)
add_library(hwselftest_rapidjson INTERFACE)
target_include_directories(hwselftest_rapidjson SYSTEM INTERFACE ${hwselftest_rapidjson_root})
