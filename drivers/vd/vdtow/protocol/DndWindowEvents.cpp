// Window events of the DND_ interface: the known seamless windows and the three callback lists.
#include "protocol/DndWindowEvents.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "diagnostics/Mutex.h"
#include "diagnostics/Trace.h"
#include "protocol/GuardedList.h"

namespace {

// Events come from other modules' threads while registrations add to the lists; each lock is held only
// to copy or change a container, never while a callback runs.
class SeamlessWindowSet {
public:
    bool add(HWND window) {
        const std::lock_guard<Mutex> lock(mutex);
        return windows.insert(window).second;
    }
    bool contains(HWND window) {
        const std::lock_guard<Mutex> lock(mutex);
        return windows.count(window) != 0;
    }
    bool remove(HWND window) {
        const std::lock_guard<Mutex> lock(mutex);
        return windows.erase(window) != 0;
    }

private:
    Mutex mutex;
    std::set<HWND> windows;
};

using WindowEventEntry = std::pair<WindowEventCallback, void*>;
using WindowEventCallbackList = GuardedList<WindowEventEntry>;

// Constructed in this order at load, destroyed in reverse at unload.
SeamlessWindowSet seamlessWindows;
WindowEventCallbackList seamlessWindowCreatedCallbacks;
WindowEventCallbackList seamlessWindowDestroyedCallbacks;
WindowEventCallbackList mouseLeaveCallbacks;

uint64_t handleValue(HWND window) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window));
}

// The one trace of an exception stopped at this file's exports: a callback's own, or a failure to copy
// or change a container.
void traceEscapedException(const char* what, HWND window) noexcept {
    DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::DndInterface, 35, traceMessage_sq, what,
              handleValue(window));
}

// No exception may cross a C export, and one failing callback must not keep the others from the event.
template <class Work, class Result> Result guardEvent(HWND window, Result onFailure, Work&& work) noexcept {
    try {
        return work();
    } catch (const std::exception& e) {
        traceEscapedException(e.what(), window);
    } catch (...) {
        traceEscapedException("unknown exception", window);
    }
    return onFailure;
}

void dispatch(WindowEventCallbackList& list, HWND window) {
    const std::vector<WindowEventEntry> entries =
        guardEvent(window, std::vector<WindowEventEntry>{}, [&] { return list.snapshot(); });
    for (const WindowEventEntry& entry : entries) {
        guardEvent(window, 0, [&] {
            entry.first(entry.second, window);
            return 0;
        });
    }
}

void dispatchMouseLeave(HWND window) {
    dispatch(mouseLeaveCallbacks, window);
}
void dispatchSeamlessWindowCreated(HWND window) {
    dispatch(seamlessWindowCreatedCallbacks, window);
}
void dispatchSeamlessWindowDestroyed(HWND window) {
    dispatch(seamlessWindowDestroyedCallbacks, window);
}

} // namespace

void addWindowEventCallback(WindowEventKind kind, WindowEventCallback callback, void* context) {
    switch (kind) {
    case WindowEventKind::MouseLeave:
        mouseLeaveCallbacks.add({callback, context});
        break;
    case WindowEventKind::SeamlessWindowCreated:
        seamlessWindowCreatedCallbacks.add({callback, context});
        break;
    case WindowEventKind::SeamlessWindowDestroyed:
        seamlessWindowDestroyedCallbacks.add({callback, context});
        break;
    }
}

extern "C" int32_t DND_DispatchSeamlessWindowCreatedEvent(const wchar_t* name, HWND window) {
    if (name == nullptr) {
        return 0;
    }
    return guardEvent(window, int32_t{0}, [&]() -> int32_t {
        if (!seamlessWindows.add(window)) {
            DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::DndInterface, 14, traceMessage_wq, name,
                      handleValue(window));
            return 0;
        }
        DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::DndInterface, 15, traceMessage_wq, name,
                  handleValue(window));
        dispatchSeamlessWindowCreated(window);
        return 1;
    });
}

extern "C" void DND_DispatchSeamlessWindowDestroyedEvent(HWND window) {
    guardEvent(window, 0, [&] {
        // Removed before the callbacks run, so they already see the window as gone.
        if (seamlessWindows.remove(window)) {
            DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::DndInterface, 16, traceMessage_q,
                      handleValue(window));
            dispatchSeamlessWindowDestroyed(window);
        }
        return 0;
    });
}

extern "C" int32_t DND_DispatchMouseLeaveEvent(HWND window, uint32_t mode) {
    return guardEvent(window, int32_t{0}, [&]() -> int32_t {
        if (mode == 1 && !seamlessWindows.contains(window)) {
            return 0;
        }
        DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::DndInterface, 17, traceMessage_q,
                  handleValue(window));
        dispatchMouseLeave(window);
        return 1;
    });
}
