#include "client/SourceProxyInput.h"

#include "client/DnD.h"
#include "client/DndApiBridge.h"
#include "client/DragPressInput.h"
#include "client/ExecuteBlock.h"
#include "client/RelayedDragGate.h"
#include "client/WindowUtilities.h"
#include "diagnostics/Trace.h"

namespace {

constexpr const TraceGuid& kFile = TraceFileId::SourceProxyInput;

// Engine setting 116 on for exactly the length of the synthesised input.
class IgnoreSimulatedMouseEvents {
public:
    IgnoreSimulatedMouseEvents() { setWdShouldIgnoreSimulatedMouseEvents(true); }
    ~IgnoreSimulatedMouseEvents() { setWdShouldIgnoreSimulatedMouseEvents(false); }
    IgnoreSimulatedMouseEvents(const IgnoreSimulatedMouseEvents&) = delete;
    IgnoreSimulatedMouseEvents& operator=(const IgnoreSimulatedMouseEvents&) = delete;
};

constexpr UINT_PTR kPendingExpiryTimer = 1;

void CALLBACK pendingDragExpired(HWND window, UINT, UINT_PTR, DWORD) {
    executeBlockAndHandleExceptions([window] {
        KillTimer(window, kPendingExpiryTimer);
        if (!RelayedDragGate::unfinished()) return;
        if (const uint32_t left = RelayedDragGate::msUntilExpiry(); left > 0) {
            SetTimer(window, kPendingExpiryTimer, left, &pendingDragExpired); // woken a tick early
            return;
        }
        DND_TRACE(KVT_ERROR, TraceLevelNormal, kFile, 28, traceMessage_s, "pendingDragExpired");
        abandonRelayedDrag(window);
    });
}

} // namespace

void simulateDrag(HWND window) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 10, traceMessage_s, "simulateDrag");
    // A drag start that waited here while this thread was held is too old to pop a window under the user.
    const uint32_t left = RelayedDragGate::msUntilExpiry();
    if (RelayedDragGate::unfinished() && left == 0) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, kFile, 26, traceMessage_s, "simulateDrag");
        abandonRelayedDrag(window);
        return;
    }
    POINT point{};
    RECT clip{};
    try {
        showWindow(window);
        // Without a known cursor or a placed window a press would land elsewhere (at the screen's origin,
        // or outside a window that did not move): synthesise nothing then.
        bool pressed = false;
        if (SetWindowToCursor(window, &point, &clip)) {
            pressed = simulateMouseDown(window, point);
        } else {
            DND_TRACE(KVT_ERROR, TraceLevelNormal, kFile, 12, traceMessage_s, "simulateDrag");
        }
        if (pressed) {
            // Woken by this thread's own loop: a press that never comes gives the drag up.
            SetTimer(window, kPendingExpiryTimer, left, &pendingDragExpired);
        } else {
            abandonRelayedDrag(window);
        }
    } catch (...) {
        abandonRelayedDrag(window);
        throw;
    }
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 11, traceMessageValues, "simulateDrag", clip.left,
              clip.top, clip.right, clip.bottom);
}

bool simulateMouseDown(HWND, POINT point) {
    DND_TRACE(KVT_INFO, TraceLevelNormal, kFile, 20, traceMessageValues, "simulateMouseDown", point.x,
              point.y);
    const VirtualDesktop desktop = readVirtualDesktop();
    POINT normalised{};
    const bool aimed = normaliseToVirtualDesktop(point, desktop, normalised);
    DND_TRACE(KVT_INFO, TraceLevelNormal, kFile, 21, traceMessageValues, "simulateMouseDown", point.x,
              desktop.left, desktop.width, normalised.x, point.y, desktop.top, desktop.height, normalised.y);
    if (!aimed) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, kFile, 24, traceMessageValues, "simulateMouseDown",
                  desktop.width, desktop.height);
        return false;
    }
    bool pressSent = false;
    {
        IgnoreSimulatedMouseEvents ignoring;
        const auto records =
            dragPressRecords(point, normalised, static_cast<ULONG_PTR>(GetMessageExtraInfo()));
        DWORD error = 0;
        for (const INPUT& record : records) {
            INPUT one = record;
            const UINT sent = SendInput(1, &one, sizeof(INPUT));
            if (sent < 1) error = GetLastError();
            DND_TRACE(KVT_INFO, TraceLevelNormal, kFile, 22, traceMessageValues, "simulateMouseDown", sent,
                      error);
            pressSent = sent >= 1 && (record.mi.dwFlags & MOUSEEVENTF_LEFTDOWN) != 0;
        }
    }
    if (pressSent) RelayedDragGate::pressSynthesised();
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 23, traceMessage_s, "simulateMouseDown");
    return pressSent;
}

void onDndLButtonDown(HWND window, BOOL, int, int, UINT) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 14, traceMessage_s, "onDndLButtonDown");
    KillTimer(window, kPendingExpiryTimer);
    ClipCursor(nullptr);
    // A press that no accepted drag start asked for would drag out whatever object is left over.
    if (!RelayedDragGate::takeSynthesisedPress()) {
        DND_TRACE(KVT_INFO, TraceLevelNormal, kFile, 25, traceMessage_s, "onDndLButtonDown");
        return;
    }
    try {
        DnD::initiateDrag();
    } catch (...) {
        // The local drag did not run to its end, so the server has not heard of it.
        abandonRelayedDrag(window);
        throw;
    }
    hideWindow(window);
    RelayedDragGate::end();
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 15, traceMessage_s, "onDndLButtonDown");
}

void abandonRelayedDrag(HWND window) {
    DND_TRACE(KVT_INFO, TraceLevelNormal, kFile, 27, traceMessage_s, "abandonRelayedDrag");
    KillTimer(window, kPendingExpiryTimer);
    // A confinement holds until somebody releases it: the user's mouse would stay caught in the window.
    ClipCursor(nullptr);
    // A drag given up before its window came up leaves it hidden: the placement that hides a window
    // would show a hidden one under the user first.
    if (IsWindowVisible(window)) hideWindow(window);
    if (RelayedDragGate::unfinished()) DnD::completeUnstartedDrag();
}

namespace DndSrcProxy {
void onMouseLeave(uint64_t window) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 16, traceMessage_sq, "onMouseLeave", window);
    potentialDrag();
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 17, traceMessage_s, "onMouseLeave");
}
} // namespace DndSrcProxy
