#pragma once
// The steps of a real drag that the suite drives with synthesised input, each taken on what the desktop
// and the drag's target show, never on time. Under Wine a window that appears under the X pointer gets
// an EnterNotify on its own thread, and when that thread handles it late, Wine moves the cursor back to
// where the X pointer was, even after GetCursorPos had shown a newer position. So no new window appears
// under the cursor while a drag is being set up, every press and release first checks that the cursor is
// where its step put it, and a release waits for a DragOver that the target answered with the cursor in
// place.
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

namespace host {

// What a drop target has shown of the drag loop's calls into it.
class DropTargetView {
public:
    virtual ~DropTargetView() = default;
    // How many DragEnter and DragOver calls it has seen so far.
    virtual long overs() const = 0;
    // Waits until a DragEnter or DragOver beyond the first `mark` came with the screen point `at`.
    virtual bool waitOverAt(long mark, POINT at, std::chrono::milliseconds timeout) = 0;
    // What it saw, for the message of a step that failed.
    virtual std::string describe() const = 0;
};

// "(x, y)"
std::string describePoint(POINT point);
POINT cursorPosition();

// Before a window appears over `area`: a cursor there is moved to a corner of the screen that no window
// of the suite covers, so that the new window does not appear under it.
void keepCursorOff(const RECT& area);

// Puts the cursor on `at`, waits until `window` is the window under it, checks that it is still there and
// presses the left button. Empty on success, else why not ("the cursor went back to (x, y) before the
// press").
std::string pressAt(POINT at, HWND window, std::chrono::milliseconds timeout);

// Whether the thread runs a drag loop: DoDragDrop holds the mouse capture while it runs.
bool dragLoopRuns(DWORD thread);
bool waitForDragLoop(DWORD thread, std::chrono::milliseconds timeout);

// Holds the running drag on `at` until the target has answered a DragEnter or DragOver there that came
// after the cursor got there, and releases the button once the cursor is still there; a cursor that
// something moved meanwhile is put back. The drag's window, when given, gets the foreground back first
// (see releaseOnto). `justBefore`, when given, runs once the target has answered there, just before the
// release. Empty on success, else why not: "the cursor went back to (x, y) before the release", or what
// the target saw; the button is released then too, wherever the cursor is.
std::string releaseOver(POINT at, DropTargetView& target, HWND dragWindow, std::chrono::milliseconds timeout,
                        const std::function<void()>& justBefore = {});

// Carries the running drag from `from` onto `to` in steps, each waited for at the cursor, then releases it
// there as releaseOver does.
std::string dropOnto(POINT from, POINT to, DropTargetView& target, HWND dragWindow,
                     std::chrono::milliseconds timeout, const std::function<void()>& justBefore = {});

// A drag of an item of another program that shows nothing of its drag loop (Wine's file manager): presses
// on the item and moves onto `to` in paced steps (pressAndMoveTo), waits for `ready` (what the target needs
// before it answers the drag, such as the server's feedback; empty on success, else why not), then
// releases as releaseOver does.
std::string dragItemOnto(POINT from, POINT to, DropTargetView& target,
                         const std::function<std::string()>& ready, std::chrono::milliseconds timeout);

} // namespace host
