#pragma once
// The input side of the source-proxy window: the synthesised press that starts a relayed drag, the
// press itself, and the mouse leave that offers the server a drag. All run on the source-proxy thread.
#include <windows.h>

#include <cstdint>

// WM_DND_SIMULATE_DRAG: brings the window under the cursor and synthesises the press.
void simulateDrag(HWND window);
// Synthesises move, release and press at the screen point. False when nothing was synthesised.
bool simulateMouseDown(HWND window, POINT point);
// WM_LBUTTONDOWN: runs the relayed drag when the press is the synthesised one.
void onDndLButtonDown(HWND window, BOOL doubleClick, int x, int y, UINT keyFlags);
// An accepted drag start that will not run: the cursor released, the window hidden, and the server told
// that its drag has ended.
void abandonRelayedDrag(HWND window);

namespace DndSrcProxy {
// WM_DND_MOUSE_LEAVE: tells the server that a drag may leave the session.
void onMouseLeave(uint64_t window);
} // namespace DndSrcProxy
