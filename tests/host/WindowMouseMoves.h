#pragma once
// The mouse moves that one window gets, as a view of the drop target registered on it: the client's
// drop target posts WM_MOUSEMOVE at the drag's point to the session window from its DragEnter, DragOver
// and Drop, and while another thread's drag loop holds the capture no real move reaches that window.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "host/DragSteps.h"

namespace host {

class WindowMouseMoves final : public DropTargetView {
public:
    // On the window's thread, for each WM_MOUSEMOVE it gets.
    void record(HWND window, LPARAM lParam);

    long overs() const override;
    bool waitOverAt(long mark, POINT at, std::chrono::milliseconds timeout) override;
    std::string describe() const override;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    long count_ = 0;
    POINT last_{}; // in screen coordinates
};

} // namespace host
