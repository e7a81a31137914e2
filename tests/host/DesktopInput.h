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
// pressAndMoveTo, then holds at `to` for `hold` (so that the target sees a few DragOver calls) and
// releases.
void dragWithMouse(POINT from, POINT to, std::chrono::milliseconds hold);

} // namespace host
