#pragma once
// What the vlink.dll doubles reported to the host through its export HostRecordVlinkCall.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct VlinkCall {
    std::string name;
    const void* arg1 = nullptr;
    uint64_t arg2 = 0;
    DWORD threadId = 0;
};

std::vector<VlinkCall> vlinkCalls();
void clearVlinkCalls();

} // namespace host

extern "C" __declspec(dllexport) void HostRecordVlinkCall(const char* name, const void* arg1,
                                                          unsigned long long arg2);
