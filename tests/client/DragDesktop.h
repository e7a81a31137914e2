#pragma once
// The desktop side of a real OLE drag in the tests: popup windows on OLE threads of their own, a drop
// target that accepts copies and records what OLE called.
#include <windows.h>

#include <ole2.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/ComObject.h"
#include "host/DragSteps.h"

namespace client_tests {

// A topmost popup owned by a thread that initialised OLE and pumps messages until the object goes.
// Keep such windows for the whole process where drags run between them: under Wine, a new OLE window
// thread made right after the previous pair was destroyed now and then stopped serving its queue (about
// one test in 17 hung in RegisterDragDrop or never got its target calls); long-lived windows never did.
// The destructor waits for the thread without a bound.
class WindowThread {
public:
    // `onLeftButtonDown` runs inside the window procedure on the window's thread.
    WindowThread(RECT placement, std::function<void(HWND)> onLeftButtonDown = {});
    ~WindowThread();
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;

    HWND window() const { return window_; }
    DWORD threadId() const { return threadId_; }
    // Runs the task on the window's thread and waits for it (bounded); false on time-out.
    bool run(std::function<void()> task, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    std::function<void(HWND)> onLeftButtonDown_;
    HWND window_ = nullptr;
    DWORD threadId_ = 0;
    std::thread thread_;
};

// Accepts a copy anywhere on its window and records each call, in order.
class RecordingDropTarget final : public ComObject<IDropTarget>, public host::DropTargetView {
public:
    struct Call {
        char kind; // 'E'nter, 'O'ver, 'L'eave, 'D'rop
        POINT point;
        DWORD threadId;
    };

    STDMETHODIMP DragEnter(IDataObject*, DWORD keyState, POINTL point, DWORD* effect) override;
    STDMETHODIMP DragOver(DWORD keyState, POINTL point, DWORD* effect) override;
    STDMETHODIMP DragLeave() override;
    STDMETHODIMP Drop(IDataObject*, DWORD keyState, POINTL point, DWORD* effect) override;

    std::vector<Call> calls() const;
    // Waits for a call of that kind, at that point when one is given, after the first `from` calls.
    bool waitFor(size_t from, char kind, const POINT* at, std::chrono::milliseconds timeout) const;

    // host::DropTargetView, over its calls.
    long overs() const override;
    bool waitOverAt(long mark, POINT at, std::chrono::milliseconds timeout) override;
    std::string describe() const override;

private:
    void record(char kind, POINTL point);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
};

} // namespace client_tests
