#pragma once
// A plain top-level window on a thread of its own that pumps its messages and records the mouse moves it
// gets (WindowMouseMoves): a window of another module, such as a seamless window, that the client's drop
// target posts the drag's mouse moves to.
#include <windows.h>

#include <thread>

#include "host/WindowMouseMoves.h"

namespace host {

class MouseMoveWindow {
public:
    // A visible popup at that place; its window is null when it could not be made.
    explicit MouseMoveWindow(RECT placement);
    ~MouseMoveWindow(); // destroys the window and waits for its thread
    MouseMoveWindow(const MouseMoveWindow&) = delete;
    MouseMoveWindow& operator=(const MouseMoveWindow&) = delete;

    HWND window() const { return window_; }
    WindowMouseMoves& mouseMoves() { return moves_; }

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    WindowMouseMoves moves_;
    HWND window_ = nullptr;
    std::thread thread_;
};

} // namespace host
