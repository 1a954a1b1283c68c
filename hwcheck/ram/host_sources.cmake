# The sources of 'hwcheck ram' in this folder, for the target that builds
# hwcheck's parts (and for their unit tests): include() this file, then add
# ${hwcheck_ram_host_sources} to the target and this folder to its include
# directories.
set(hwcheck_ram_host_dir ${CMAKE_CURRENT_LIST_DIR})
set(hwcheck_ram_host_sources
  ${hwcheck_ram_host_dir}/cgroup_memory.cpp
  ${hwcheck_ram_host_dir}/memory_allowance.cpp
  ${hwcheck_ram_host_dir}/fill_guard.cpp
  ${hwcheck_ram_host_dir}/lock_text.cpp
  ${hwcheck_ram_host_dir}/bad_pages.cpp
)
