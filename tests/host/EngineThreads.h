#pragma once
// The two engine threads the module meets: the network thread that delivers channel data, and the UI
// thread that owns the session window, has OLE initialised and pumps messages.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "host/WindowMouseMoves.h"

namespace host {

using Task = std::function<void()>;

// Runs queued tasks one after the other on its own thread.
class NetworkThread {
public:
    NetworkThread();
    ~NetworkThread();
    NetworkThread(const NetworkThread&) = delete;
    NetworkThread& operator=(const NetworkThread&) = delete;

    void post(Task task);
    DWORD threadId() const { return threadId_; }

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    DWORD threadId_ = 0;
    std::thread thread_;
};

// Owns the session window; tasks posted to it run inside its message loop.
class UiThread {
public:
    explicit UiThread(bool visibleWindow);
    ~UiThread();
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

    void post(Task task);
    HWND window() const { return window_; }
    DWORD threadId() const { return threadId_; }
    WindowMouseMoves& mouseMoves() { return mouseMoves_; }

private:
    void run();
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    WindowMouseMoves mouseMoves_;
    HWND window_ = nullptr;
    DWORD threadId_ = 0;
    std::thread thread_;
};

} // namespace host
