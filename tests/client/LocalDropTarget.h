#pragma once
// The module's drop target on a window of the desktop: a visible popup owned by an OLE thread of the host
// that pumps messages, registered there with the process's one drop target, which the client's start-up
// made for the session window (and whose feedback and data-transfer callbacks it registered).
#include <windows.h>

#include <chrono>

#include "client/DragDesktop.h"

namespace client_tests {

class LocalDropTarget {
public:
    static LocalDropTarget& get();

    HWND window() const { return thread_.window(); }
    RECT placement() const { return placement_; }
    POINT centre() const;
    // Runs the task on the drop target's thread (bounded).
    bool run(std::function<void()> task) { return thread_.run(std::move(task)); }

    // The server's feedbacks that reached the drop target so far, and a wait for one more.
    int feedbacks() const;
    bool waitForFeedback(int after, std::chrono::milliseconds timeout) const;

private:
    LocalDropTarget();
    RECT placement_;
    WindowThread thread_;
};

} // namespace client_tests
