#include "host/ProcessUsage.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdint>

namespace host {
namespace {

// Under Wine the process's handle count and private bytes are not reported (GetProcessHandleCount and
// PrivateUsage give 0), so both are counted here: the handle values that name an object, and the
// committed private pages of the address space.
DWORD countHandles() {
    DWORD count = 0;
    DWORD flags = 0;
    for (uintptr_t value = 4; value < (1u << 18); value += 4) {
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}

size_t privateCommitted() {
    size_t total = 0;
    MEMORY_BASIC_INFORMATION region{};
    const uint8_t* at = nullptr;
    while (VirtualQuery(at, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
        const uint8_t* next = static_cast<const uint8_t*>(region.BaseAddress) + region.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return total;
}

} // namespace

std::vector<DWORD> threadsOfThisProcess() {
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.push_back(entry.th32ThreadID);
    }
    CloseHandle(snapshot);
    return ids;
}

ProcessUsage processUsage() {
    ProcessUsage u;
    GetProcessHandleCount(GetCurrentProcess(), &u.handles);
    if (u.handles == 0) u.handles = countHandles();
    u.threads = static_cast<DWORD>(threadsOfThisProcess().size());
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                                sizeof memory))
        u.privateBytes = memory.PrivateUsage;
    if (u.privateBytes == 0) u.privateBytes = privateCommitted();
    return u;
}

} // namespace host
