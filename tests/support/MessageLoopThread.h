#pragma once
// A test's own thread that runs a message loop, ended within a bound: a test whose window never appeared,
// or whose loop does not end, fails at once instead of waiting for the suite's time-out.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

class MessageLoopThread {
public:
    // `body` runs the loop on the new thread; its result is kept.
    explicit MessageLoopThread(std::function<int()> body) : state_(std::make_shared<State>()) {
        ended_ = state_->ended.get_future();
        thread_ = std::thread([state = state_, body = std::move(body)] {
            state->id = GetCurrentThreadId();
            state->result = body();
            state->ended.set_value();
        });
    }
    ~MessageLoopThread() { stop(nullptr, std::chrono::seconds(5)); }
    MessageLoopThread(const MessageLoopThread&) = delete;
    MessageLoopThread& operator=(const MessageLoopThread&) = delete;

    // Asks the loop to end (WM_CLOSE to `window` while it exists, else WM_QUIT to the thread) and waits
    // for the thread within `bound`. False when it did not end: it is then left to run on its own, and
    // whatever it uses must outlive the test.
    bool stop(HWND window, std::chrono::milliseconds bound) {
        if (!thread_.joinable()) return true;
        if (window != nullptr && IsWindow(window)) {
            PostMessageW(window, WM_CLOSE, 0, 0);
        } else {
            // Woken at its next GetMessage; repeated, as a thread that has no queue yet drops the post.
            const auto deadline = std::chrono::steady_clock::now() + bound;
            while (ended_.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready &&
                   std::chrono::steady_clock::now() < deadline) {
                if (const DWORD id = state_->id.load()) PostThreadMessageW(id, WM_QUIT, 0, 0);
            }
        }
        // Woken when the body has returned.
        if (ended_.wait_for(bound) != std::future_status::ready) {
            thread_.detach();
            return false;
        }
        thread_.join();
        return true;
    }
    // Waits, within `bound`, for the loop to end on its own.
    bool waitEnded(std::chrono::milliseconds bound) {
        if (!thread_.joinable()) return true;
        if (ended_.wait_for(bound) != std::future_status::ready) return false;
        thread_.join();
        return true;
    }
    int result() const { return state_->result.load(); }

private:
    struct State {
        std::atomic<DWORD> id{0};
        std::atomic<int> result{-1};
        std::promise<void> ended;
    };
    std::shared_ptr<State> state_;
    std::future<void> ended_;
    std::thread thread_;
};
