#pragma once
// Synthesised mouse and keyboard input through SendInput, which always drives the OLE drag loop. Points
// are in screen coordinates; a SendInput that inserts nothing throws std::runtime_error.
#include <windows.h>

#include <chrono>

namespace host {

void mouseMoveTo(POINT point);
// Moves until the cursor is at the point (the move is asynchronous); false after the time-out.
bool cursorTo(POINT point, std::chrono::milliseconds timeout);
void mouseButton(bool down);
void keyboardKey(WORD virtualKey, bool down);
// Carries the cursor from `from` to `to` in eight moves, each paced for the drag loop, which looks every
// 50 ms.
void moveInSteps(POINT from, POINT to);
// Presses at `from`, moves past the drag threshold of 4 pixels and on to `to` in steps; the release is the
// caller's, once the target is ready.
void pressAndMoveTo(POINT from, POINT to);
// Releases the button that carries a drag run by a window of this process. Under Wine a drag thread that
// has lost the foreground during its drag (to the desktop's own window, once another window of the run
// went away) no longer gets the mouse input, so its drag loop never sees the release and the drag never
// ends; bench/sink_drag_stop shows it with no code of the module. The window gets the foreground back
// first, as the user's press on it gave it.
void releaseOnto(HWND dragWindow);
} // namespace host
