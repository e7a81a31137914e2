#pragma once
// How the vlink.dll doubles tell the test host what happened to them: the host exe exports its recorder;
// a process without it (any other program) is simply not told.
#include <windows.h>

inline void reportToHost(const char* name, const void* arg1 = nullptr, unsigned long long arg2 = 0) {
    using RecordCall = void (*)(const char* name, const void* arg1, unsigned long long arg2);
    auto record = reinterpret_cast<RecordCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), "HostRecordVlinkCall")));
    if (record) record(name, arg1, arg2);
}
