#pragma once
// The one thread of a test process that runs its drags, each from a press on a small topmost window of
// the thread's own, in an OLE apartment, as the client's source-proxy thread does. Under Wine every
// apartment that marshalled an object and ended leaves two handles behind, so a thread per drag would make
// the process grow with the drags.
#include <windows.h>

#include <functional>
#include <mutex>

namespace host {

class DragWindowThread {
public:
    // Never destroyed: its thread runs until the process ends. Its window is null when the thread could
    // not make it within 20 s.
    static DragWindowThread& get();

    HWND window() const { return window_; }
    DWORD threadId() const { return threadId_; }
    // What a press on the window runs from now on, on the window's thread (a DoDragDrop, which returns
    // once the drag has ended); empty: a press does nothing.
    void arm(std::function<void()> onPress);

private:
    DragWindowThread();
    void run(HANDLE ready);
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l);

    std::mutex mutex_;
    std::function<void()> onPress_;
    HWND window_ = nullptr;
    DWORD threadId_ = 0;
};

} // namespace host
