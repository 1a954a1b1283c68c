# The DLLs of the MinGW-w64 runtime that programs built here need at run
# time: libgcc (shared), libstdc++ and winpthread. Their paths are asked of
# the compiler, so that they match the toolchain that links against them.
#
# hwselftest_mingw_runtime_dlls(<var>) sets <var> to the list of paths.
function(hwselftest_mingw_runtime_dlls var)
  set(dlls "")
  foreach(name libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      message(FATAL_ERROR "${name} not found by ${CMAKE_CXX_COMPILER}: "
                          "install g++-mingw-w64-i686-posix")
    endif()
    file(REAL_PATH "${path}" path)
    list(APPEND dlls "${path}")
  endforeach()
  set(${var} "${dlls}" PARENT_SCOPE)
endfunction()
