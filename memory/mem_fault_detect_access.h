// SPDX-License-Identifier: Apache-2.0
// The library's way into CMemFaultDetect's private members (MemCheck and the
// tests use it). Not part of the API.
#ifndef HWSELFTEST_MEMORY_MEM_FAULT_DETECT_ACCESS_H
#define HWSELFTEST_MEMORY_MEM_FAULT_DETECT_ACCESS_H

#include <cstdint>
#include <string>
#include <vector>

#include "hwselftest.h"

namespace HardwareDetect {

class CMemFaultDetectAccess {
public:
    // Leaves m without a buffer afterwards; one already set up through InitDevice is used as it
    // stands, not zeroed again, and then freed.
    static unsigned long CallMemMain(CMemFaultDetect& m, MemCommandCode code, int& runFlag) {
        return m._CallMemMain(code, runFlag);
    }
    // Neither allocates nor frees, so InitDevice must come first for the body to get real halves
    // instead of null ones.
    static unsigned long SwitchMemCmdCode(CMemFaultDetect& m, MemCommandCode code, int& runFlag) {
        return m._SwitchMemCmdCode(code, runFlag);
    }
    // Returns 1 without touching the contents when a buffer is already held, 0 when malloc fails.
    static int InitDevice(CMemFaultDetect& m) { return m._InitDevice(); }
    static void UnInitDevice(CMemFaultDetect& m) { m._UnInitDevice(); }

    static std::uint32_t* Buffer(const CMemFaultDetect& m) { return m.m_pBuffer; }
    static int Initialized(const CMemFaultDetect& m) { return m.m_bInitialized; }
    // Set before the allocation and not reset on release, so a nonzero size doesn't prove that a
    // buffer exists.
    static std::uint32_t BufferSize(const CMemFaultDetect& m) { return m.m_dwBufferSize; }
    static int Reserved(const CMemFaultDetect& m) { return m.m_nReserved; }
    static void SetReserved(CMemFaultDetect& m, int value) { m.m_nReserved = value; }
    // UnInitDevice empties this list, even when no buffer is held.
    static std::vector<std::wstring>& WideList(CMemFaultDetect& m) { return m.m_vecWstr; }
    static std::wstring& WideText(CMemFaultDetect& m) { return m.m_wstr; }
};

}  // namespace HardwareDetect

#endif  // HWSELFTEST_MEMORY_MEM_FAULT_DETECT_ACCESS_H
