#pragma once
// What this process holds of the system, as a soak run prints and bounds it: its handles, its threads and
// its private bytes.
#include <windows.h>

#include <cstddef>
#include <vector>

namespace host {

struct ProcessUsage {
    DWORD handles = 0;
    DWORD threads = 0;
    size_t privateBytes = 0;
};

ProcessUsage processUsage();
// The ids of this process's threads, from a snapshot of the system's.
std::vector<DWORD> threadsOfThisProcess();

} // namespace host
