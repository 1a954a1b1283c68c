// SPDX-License-Identifier: Apache-2.0
// Load-time entry routine. The library needs no set-up when it is loaded, so
// on Windows the entry only reports success; ELF loaders need no entry.
#if defined(_WIN32)
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
