#pragma once
// Two imports of a loaded module, replaced through its import table (ImportPatch), so that a test can
// count the calls the real module makes or make them fail, without any hook in the module.
#include <windows.h>

#include <atomic>
#include <cstddef>

#include "support/ImportPatch.h"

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
