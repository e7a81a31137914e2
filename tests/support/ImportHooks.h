#pragma once
// Imports of a loaded module, replaced through its import table (ImportPatch), so that a test can
// count the calls the real module makes or make them fail, without any hook in the module.
#include <windows.h>

#include <ole2.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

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

// The module's ClipCursor: every call recorded with its thread (a release as no rectangle), then made.
// Under Wine the system also drops a confinement on its own, so only the module's call shows that the
// module released it.
class ClipCursorHook {
public:
    struct Call {
        bool confines; // false: a release
        RECT rect;
        DWORD thread;
    };
    explicit ClipCursorHook(HMODULE module);
    bool active() const { return patch_.active(); }
    std::vector<Call> calls() const;
    // The calls made on one thread, in order.
    std::vector<Call> callsOn(DWORD thread) const;
    void restore() { patch_.restore(); }

private:
    static BOOL WINAPI replacement(const RECT* rect);
    static inline std::mutex mutex_;
    static inline std::vector<Call> calls_;
    static inline ClipCursorHook* current_ = nullptr;
    ImportPatch patch_;
};

// The module's SendInput: every call counted; while swallowing, the records are reported sent and never
// reach the system, as input lost on its way; while refusing, none is inserted and the call answers 0, as
// the system does when input is blocked.
class SendInputHook {
public:
    explicit SendInputHook(HMODULE module);
    bool active() const { return patch_.active(); }
    int calls() const { return calls_.load(); }
    void setSwallowing(bool swallowing) { swallowing_ = swallowing; }
    void setRefusing(bool refusing) { refusing_ = refusing; }

private:
    static UINT WINAPI replacement(UINT count, INPUT* inputs, int size);
    static inline std::atomic<int> calls_{0};
    static inline std::atomic<bool> swallowing_{false};
    static inline std::atomic<bool> refusing_{false};
    static inline SendInputHook* current_ = nullptr;
    ImportPatch patch_;
};

// The module's SetWindowPos: while failing moves, every call that moves a window fails; while failing
// raises, every call that brings a window to the top or topmost where it is (as showWindow does) fails;
// the others are made.
class SetWindowPosHook {
public:
    explicit SetWindowPosHook(HMODULE module);
    bool active() const { return patch_.active(); }
    void setFailingMoves(bool failing) { failing_ = failing; }
    void setFailingRaises(bool failing) { failingRaises_ = failing; }

private:
    static BOOL WINAPI replacement(HWND window, HWND after, int x, int y, int cx, int cy, UINT flags);
    static inline std::atomic<bool> failing_{false};
    static inline std::atomic<bool> failingRaises_{false};
    static inline SetWindowPosHook* current_ = nullptr;
    ImportPatch patch_;
};

// The module's GetSystemMetrics: one chosen metric answers 0, as for a desktop that cannot be read.
class SystemMetricsHook {
public:
    explicit SystemMetricsHook(HMODULE module);
    bool active() const { return patch_.active(); }
    void zero(int metric) { zeroed_ = metric; }

private:
    static int WINAPI replacement(int metric);
    static inline std::atomic<int> zeroed_{-1};
    static inline SystemMetricsHook* current_ = nullptr;
    ImportPatch patch_;
};

// The module's DoDragDrop: while cancelling, every call ends at once as cancelled and leaves the effect
// as it was passed, which Wine's own cancel never does (it writes 0).
class DoDragDropHook {
public:
    explicit DoDragDropHook(HMODULE module);
    bool active() const { return patch_.active(); }
    int calls() const { return calls_.load(); }
    void setCancelling(bool cancelling) { cancelling_ = cancelling; }

private:
    static HRESULT WINAPI replacement(IDataObject* data, IDropSource* source, DWORD allowed, DWORD* effect);
    static inline std::atomic<int> calls_{0};
    static inline std::atomic<bool> cancelling_{false};
    static inline DoDragDropHook* current_ = nullptr;
    ImportPatch patch_;
};

// The module's GetTickCount64, moved on by a chosen time, so that a test sees what the module does once
// a time-out is over without waiting it out.
class TickCountHook {
public:
    explicit TickCountHook(HMODULE module);
    bool active() const { return patch_.active(); }
    void advance(uint64_t milliseconds) { offset_ += milliseconds; }

private:
    static ULONGLONG WINAPI replacement();
    static inline std::atomic<uint64_t> offset_{0};
    static inline TickCountHook* current_ = nullptr;
    ImportPatch patch_;
};
