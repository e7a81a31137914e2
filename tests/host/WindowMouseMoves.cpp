#include "host/WindowMouseMoves.h"

#include <windowsx.h>

namespace host {

void WindowMouseMoves::record(HWND window, LPARAM lParam) {
    POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ClientToScreen(window, &at);
    {
        std::lock_guard lock(mutex_);
        last_ = at;
        ++count_;
    }
    changed_.notify_all();
}

long WindowMouseMoves::overs() const {
    std::lock_guard lock(mutex_);
    return count_;
}

bool WindowMouseMoves::waitOverAt(long mark, POINT at, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Notified by the window's thread at each move.
    return changed_.wait_for(lock, timeout,
                             [&] { return count_ > mark && last_.x == at.x && last_.y == at.y; });
}

std::string WindowMouseMoves::describe() const {
    std::lock_guard lock(mutex_);
    if (count_ == 0) return "the window got no mouse move";
    return "the window got " + std::to_string(count_) + " mouse moves, the last at " + describePoint(last_);
}

} // namespace host
