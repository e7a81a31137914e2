/*
 * Keeps one detached thread with a window and a message loop, and runs the armed function when the
 * left button goes down on that window. get() creates the object on first use, and the constructor
 * waits for the thread's ready event before callers can read the window and thread id. arm() and
 * the window procedure share onPress_ under the mutex.
 */
#include "host/DragWindowThread.h"

#include <ole2.h>

#include <thread>

namespace host {

DragWindowThread& DragWindowThread::get() {
    static DragWindowThread* thread = new DragWindowThread();
    return *thread;
}

DragWindowThread::DragWindowThread() {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread([this, ready] { run(ready); }).detach();
    // Set by the thread once its window exists.
    WaitForSingleObject(ready, 20000);
    CloseHandle(ready);
}

void DragWindowThread::arm(std::function<void()> onPress) {
    std::lock_guard lock(mutex_);
    onPress_ = std::move(onPress);
}

void DragWindowThread::run(HANDLE ready) {
    // OLE is initialised per thread, and DoDragDrop needs it on the thread that calls it, so this
    // cannot move to the constructor.
    OleInitialize(nullptr);
    threadId_ = GetCurrentThreadId();
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VdtowTestDragSource";
    RegisterClassW(&windowClass);
    // Hidden until a test places and shows it for a drag.
    window_ = CreateWindowExW(WS_EX_TOPMOST, windowClass.lpszClassName, L"drag source", WS_POPUP, 0, 0, 1, 1,
                              nullptr, nullptr, windowClass.hInstance, nullptr);
    SetEvent(ready);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
}

LRESULT CALLBACK DragWindowThread::windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    // get() is called for a press only: messages sent during CreateWindowExW arrive while the
    // constructor still waits for this thread, and get() would wait for that constructor.
    if (message == WM_LBUTTONDOWN) {
        DragWindowThread& self = get();
        // Works on a copy so the mutex is free during the call, which may last a whole drag; arm()
        // can then replace the function meanwhile.
        std::function<void()> onPress;
        {
            std::lock_guard lock(self.mutex_);
            onPress = self.onPress_;
        }
        if (onPress) {
            onPress();
            return 0;
        }
    }
    return DefWindowProcW(window, message, w, l);
}

} // namespace host
