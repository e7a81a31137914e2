#pragma once
// A blocking export called on a thread of its own, so that the test can bound its wait and still release
// the call (by closing the channel) when the module never answers it.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace integration {

class BlockingCall {
public:
    // The call owns whatever it writes to: a call that never returns is left running, never freed under it.
    explicit BlockingCall(std::function<int32_t()> call);
    // How a call still waiting when its test gives up is released (the shared session closes its channel).
    static void setRelease(std::function<void()> release);
    ~BlockingCall();
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;

    bool finishedWithin(std::chrono::milliseconds timeout);
    int32_t result() const;
    DWORD threadId() const { return threadId_; }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        int32_t result = -1;
    };
    std::shared_ptr<State> state_;
    DWORD threadId_ = 0;
    std::thread thread_;
};

} // namespace integration
