#pragma once
// Window functions of the source-proxy window, the drop source and the drop target: placing, showing and
// hiding a window, the centre of a client area, a mouse move in client coordinates, and trace lines of
// rectangles, the cursor and window sets. Each runs on its caller's thread and keeps no state.
#include <windows.h>

#include <cstdint>
#include <set>
#include <string>

namespace DnDUtils {
// The window rectangle whose client area is centred on the point: the top edge is raised by the
// non-client height, the left edge is not moved for a frame. Throws std::runtime_error when a rectangle
// of the window cannot be read.
RECT wndRectWithClientCenterPt(HWND window, POINT point);
// Moves the window topmost to the point and shows it; its size stays. False, traced, when it fails.
bool SetWindowToPoint(HWND window, POINT topLeft, SIZE size);
} // namespace DnDUtils

// Reads the cursor into `cursor`, confines the cursor to the rectangle whose client area is centred on it
// (into `clip`) and places the window there. False when the cursor cannot be read (nothing moved) or the
// window cannot be placed (the cursor stays confined).
bool SetWindowToCursor(HWND window, POINT* cursor, RECT* clip);

// Topmost, then on top of the topmost band, then shown. Throws std::runtime_error when it cannot be placed.
void showWindow(HWND window);
// To the bottom, no longer topmost, hidden.
void hideWindow(HWND window);

// The centre of the client area, in screen coordinates.
POINT clientRectCenter(HWND window);
// Posts WM_MOUSEMOVE with the screen point in the window's client coordinates; nothing to no window.
void postMouseMove(HWND window, uint32_t keyState, POINT screenPoint);

void traceWindowRect(HWND window);
void TraceClientRect(HWND window);
void traceCursorPos();

// "left=L,top=T,right=R,bottom=B."
std::wstring toString(const RECT& rect);
// Each handle in hexadecimal followed by ",".
std::wstring toString(const std::set<HWND>& windows);
