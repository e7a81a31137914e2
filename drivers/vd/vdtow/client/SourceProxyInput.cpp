/*
 * Starts a relayed drag by faking the mouse press that a drag needs, then acting on that press
 * when it arrives as a window message. simulateDrag places the window under the cursor and
 * simulateMouseDown injects the input and marks the press as queued in RelayedDragGate. Back in
 * the message loop, onDndLButtonDown claims that mark and runs the drag.
 */
#include "client/SourceProxyInput.h"

#include "client/DnD.h"
#include "client/DndApiBridge.h"
#include "client/DragPressInput.h"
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

} // namespace

void simulateDrag(HWND window) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 10, traceMessage_s, "simulateDrag");
    showWindow(window);
    POINT point{};
    RECT clip{};
    // Without a known cursor or a placed window a press would land elsewhere (at the screen's origin, or
    // outside a window that did not move) and leave the cursor caught: synthesise nothing then.
    if (SetWindowToCursor(window, &point, &clip)) {
        // The cursor stays confined on success; onDndLButtonDown frees it when the press arrives.
        simulateMouseDown(window, point);
    } else {
        ClipCursor(nullptr);
        DND_TRACE(KVT_ERROR, TraceLevelNormal, kFile, 12, traceMessage_s, "simulateDrag");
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
        ClipCursor(nullptr);
        DND_TRACE(KVT_ERROR, TraceLevelNormal, kFile, 24, traceMessageValues, "simulateMouseDown",
                  desktop.width, desktop.height);
        return false;
    }
    bool pressSent = false;
    {
        IgnoreSimulatedMouseEvents ignoring;
        // The flag above is cleared when this scope ends, also by an exception.
        const auto records =
            dragPressRecords(point, normalised, static_cast<ULONG_PTR>(GetMessageExtraInfo()));
        DWORD error = 0;
        for (const INPUT& record : records) {
            INPUT one = record;
            const UINT sent = SendInput(1, &one, sizeof(INPUT));
            if (sent < 1) error = GetLastError();
            DND_TRACE(KVT_INFO, TraceLevelNormal, kFile, 22, traceMessageValues, "simulateMouseDown", sent,
                      error);
            // Overwritten for each record, so the last one decides: it must be the left-button
            // press and must have been accepted. An earlier record that failed does not change the
            // answer.
            pressSent = sent >= 1 && (record.mi.dwFlags & MOUSEEVENTF_LEFTDOWN) != 0;
        }
    }
    // The press cannot overtake this mark, because the thread handles it only after returning to
    // its message loop. If no press was sent, the gate stays at Accepted for settleAfterHandover
    // to reset.
    if (pressSent) RelayedDragGate::pressSynthesised();
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 23, traceMessage_s, "simulateMouseDown");
    return pressSent;
}

void onDndLButtonDown(HWND window, BOOL, int, int, UINT) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 14, traceMessage_s, "onDndLButtonDown");
    // Comes before the gate check, so a real press by the user frees a confined cursor too.
    ClipCursor(nullptr);
    // A press that no accepted drag start asked for would drag out whatever object is left over.
    if (!RelayedDragGate::takeSynthesisedPress()) {
        DND_TRACE(KVT_INFO, TraceLevelNormal, kFile, 25, traceMessage_s, "onDndLButtonDown");
        return;
    }
    try {
        // The gate stays at Running through this call and the hiding, so no new drag start is
        // accepted until the window is out of the way.
        DnD::initiateDrag();
        hideWindow(window);
    } catch (...) {
        // The gate is opened first here, so it is free even if hiding throws as well. The rethrown
        // exception ends in the guard of the window procedure.
        RelayedDragGate::end();
        hideWindow(window);
        throw;
    }
    RelayedDragGate::end();
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 15, traceMessage_s, "onDndLButtonDown");
}

namespace DndSrcProxy {
void onMouseLeave(uint64_t window) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 16, traceMessage_sq, "onMouseLeave", window);
    potentialDrag();
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 17, traceMessage_s, "onMouseLeave");
}
} // namespace DndSrcProxy
