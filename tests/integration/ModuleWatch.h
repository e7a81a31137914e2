#pragma once
// What a loaded module has going in this process, seen from outside it: the address range it is mapped
// at, the threads that started in its code, and the calls it makes through two of its imports, which a
// test can count or make fail without any hook in the module.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/ImportPatch.h"

namespace integration {

struct ModuleRange {
    uintptr_t base = 0;
    size_t size = 0;
    bool contains(uintptr_t address) const { return address >= base && address - base < size; }
};

ModuleRange rangeOf(HMODULE module);
// The threads of this process that started in the range, that is, in the module's code.
std::vector<DWORD> threadsStartedIn(const ModuleRange& range);
// True when the module is mapped, by its file name ("vdtow.dll").
bool isMapped(const wchar_t* name);

// The module's own CreateThread: every call counted; while failing, each call fails as when the
// system is out of resources.
class CreateThreadHook {
public:
    explicit CreateThreadHook(HMODULE module);
    bool active() const { return patch_.active(); }
    int calls() const { return calls_.load(); }
    void setFailing(bool failing) { failing_ = failing; }
    void restore() { patch_.restore(); }

private:
    static HANDLE WINAPI replacement(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                                     LPDWORD);
    static inline std::atomic<int> calls_{0};
    static inline std::atomic<bool> failing_{false};
    static inline CreateThreadHook* current_ = nullptr;
    ImportPatch patch_;
};

// The module's own malloc: on one chosen thread, allocations of one chosen size fail (0: any size), as
// many times as armed. Other threads and sizes are served as usual.
class MallocHook {
public:
    explicit MallocHook(HMODULE module);
    bool active() const { return patch_.active(); }
    void failOn(DWORD thread, size_t size, int times = 1);
    int failuresLeft() const { return left_.load(); }
    void restore() { patch_.restore(); }

private:
    static void* __cdecl replacement(size_t size);
    static inline std::atomic<DWORD> thread_{0};
    static inline std::atomic<size_t> size_{0};
    static inline std::atomic<int> left_{0};
    static inline MallocHook* current_ = nullptr;
    ImportPatch patch_;
};

} // namespace integration
