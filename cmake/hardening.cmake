# SPDX-License-Identifier: Apache-2.0
# The hardening that Debian builds its packages with, on every Linux build so
# that the build trees the tests use are the ones packaged (scripts/package.sh):
# the relocations made read-only at load (-z relro -z now), the checked
# variants of the C library's string and memory functions where the compiler
# can see the sizes (_FORTIFY_SOURCE, which needs the optimiser, and whose
# checks the sanitizers make twice), and, in the 32-bit build, 64-bit file
# offsets (the files are small; this is so that no call is to the 32-bit
# open, stat or lseek).
if(NOT WIN32)
  add_link_options(-Wl,-z,relro,-z,now)
  if(NOT HWSELFTEST_SANITIZE)
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    add_compile_definitions(_FILE_OFFSET_BITS=64)
  endif()
endif()
