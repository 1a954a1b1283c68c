# SPDX-License-Identifier: Apache-2.0
# The Windows (MinGW-w64) build: the DLL, its runtime DLLs, and running the
# test binaries under wine.
#
# Everything that runs lands in one folder, bin/, next to the DLLs it needs,
# because a Windows loader looks for DLLs beside the executable first.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# libgcc is linked shared: then one unwinder in the process knows the frames
# of every module, and an exception thrown inside the DLL (a std::bad_alloc
# from the standard library) unwinds into the host. A module with libgcc
# linked statically has an unwinder of its own, and whether an exception
# crosses it then depends on which one holds its frames. libstdc++ and
# winpthread are shared too, so
# a C++ host built with the same toolchain shares one C++ runtime with the
# library (one operator new/delete, one set of exception types).
# The 32-bit libgcc unwinds with DWARF tables, the 64-bit one with Windows'
# own (SEH).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(hwselftest_libgcc libgcc_s_seh-1.dll)
  set(hwselftest_wine_arch win64)
else()
  set(hwselftest_libgcc libgcc_s_dw2-1.dll)
  set(hwselftest_wine_arch win32)
endif()
set(HWSELFTEST_RUNTIME_DLLS ${hwselftest_libgcc} libstdc++-6.dll libwinpthread-1.dll)
set(hwselftest_runtime_paths)
foreach(dll IN LISTS HWSELFTEST_RUNTIME_DLLS)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    find_file(path_${dll} ${dll} PATHS ${CMAKE_FIND_ROOT_PATH}/lib NO_DEFAULT_PATH)
    set(path ${path_${dll}})
  endif()
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "MinGW runtime ${dll} not found")
  endif()
  list(APPEND hwselftest_runtime_paths ${path})
  file(COPY ${path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endforeach()
set(HWSELFTEST_RUNTIME_DLL_PATHS ${hwselftest_runtime_paths})

# wine runs the tests in a prefix of the build tree's own, made by the
# wine_prefix fixture before the first test and shut down after the last.
# The 32-bit build's prefix is a 32-bit Windows, also where wine64 is
# installed too (which would otherwise make a 64-bit one).
set(HWSELFTEST_WINE_ENVIRONMENT
  "WINEPREFIX=${PROJECT_BINARY_DIR}/wineprefix"
  "WINEARCH=${hwselftest_wine_arch}"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml=")
