/*
 * Finds where a module's image lies in memory and which threads of the process began inside it.
 * The range comes from the headers of the mapped image, each thread's start address from ntdll,
 * and a containment test joins the two. A failed lookup gives 0 or an empty range, never an error.
 */
#include "integration/ModuleWatch.h"

#include "host/ProcessUsage.h"

namespace integration {
namespace {

using QueryThread = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
constexpr int kThreadStartAddress = 9; // ThreadQuerySetWin32StartAddress

uintptr_t startAddressOf(DWORD id) {
    static const auto query = reinterpret_cast<QueryThread>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    // Zero means unknown and lies below a real module's base, so that thread is left out.
    if (query == nullptr) return 0;
    HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, id);
    if (thread == nullptr) return 0;
    void* start = nullptr;
    const LONG status = query(thread, kThreadStartAddress, &start, sizeof start, nullptr);
    CloseHandle(thread);
    return status == 0 ? reinterpret_cast<uintptr_t>(start) : 0;
}

} // namespace

ModuleRange rangeOf(HMODULE module) {
    if (module == nullptr) return {};
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    const auto* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const BYTE*>(module) + dos->e_lfanew);
    return {reinterpret_cast<uintptr_t>(module), nt->OptionalHeader.SizeOfImage};
}

std::vector<DWORD> threadsStartedIn(const ModuleRange& range) {
    std::vector<DWORD> found;
    for (const DWORD id : host::threadsOfThisProcess())
        if (range.contains(startAddressOf(id))) found.push_back(id);
    return found;
}

bool isMapped(const wchar_t* name) {
    return GetModuleHandleW(name) != nullptr;
}

} // namespace integration
