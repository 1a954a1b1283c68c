# SPDX-License-Identifier: Apache-2.0
# The sources of 'hwcheck ram' in this folder, for the target that builds
# hwcheck's parts (and for their unit tests): include() this file, then add
# ${hwcheck_ram_host_sources} to the target and ${hwcheck_ram_host_dir} to
# its include directories.
set(hwcheck_ram_host_dir ${CMAKE_CURRENT_LIST_DIR})
if(WIN32)
  set(hwcheck_ram_platform win)
else()
  set(hwcheck_ram_platform posix)
endif()
set(hwcheck_ram_host_sources
  ${hwcheck_ram_host_dir}/bad_pages.cpp
  ${hwcheck_ram_host_dir}/cgroup_memory.cpp
  ${hwcheck_ram_host_dir}/deadline.cpp
  ${hwcheck_ram_host_dir}/fault_kinds.cpp
  ${hwcheck_ram_host_dir}/fill.cpp
  ${hwcheck_ram_host_dir}/fill_guard.cpp
  ${hwcheck_ram_host_dir}/${hwcheck_ram_platform}/host_kernel.cpp
  ${hwcheck_ram_host_dir}/${hwcheck_ram_platform}/lock_memory.cpp
  ${hwcheck_ram_host_dir}/lock_text.cpp
  ${hwcheck_ram_host_dir}/memory_allowance.cpp
  ${hwcheck_ram_host_dir}/memory_failure.cpp
  ${hwcheck_ram_host_dir}/${hwcheck_ram_platform}/memory_failure.cpp
  ${hwcheck_ram_host_dir}/${hwcheck_ram_platform}/memory_figures.cpp
  ${hwcheck_ram_host_dir}/run_end.cpp
  ${hwcheck_ram_host_dir}/run_stop.cpp
  ${hwcheck_ram_host_dir}/start_line.cpp
  ${hwcheck_ram_host_dir}/time_left.cpp
)
