// SPDX-License-Identifier: Apache-2.0
// VirtualLock keeps at most the working set's minimum in RAM, less a few
// pages for the process itself: the minimum is raised by the test memory
// first.
#include <windows.h>

#include "hwcheck/ram/lock_memory.h"

namespace hwcheck {

LockResult LockPages(unsigned char* data, std::size_t bytes) {
    LockResult result;
    HANDLE process = GetCurrentProcess();
    SIZE_T minimum = 0;
    SIZE_T maximum = 0;
    DWORD workingSetError = 0;
    if (GetProcessWorkingSetSize(process, &minimum, &maximum)) {
        SIZE_T wantMin = minimum + bytes + (16u << 20);
        SIZE_T wantMax = maximum > wantMin ? maximum : wantMin + (16u << 20);
        if (!SetProcessWorkingSetSize(process, wantMin, wantMax)) workingSetError = GetLastError();
    }
    if (VirtualLock(data, bytes)) {
        result.locked = bytes;
        return result;
    }
    result.why.reason = "VirtualLock failed (error " + std::to_string(GetLastError()) + ")";
    if (workingSetError)
        result.why.reason += " after the working set could not be raised (error " +
                             std::to_string(workingSetError) + ")";
    return result;
}

}  // namespace hwcheck
