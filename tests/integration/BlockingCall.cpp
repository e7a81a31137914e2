#include "integration/BlockingCall.h"

#include <future>

namespace integration {
namespace {
std::function<void()>& releaseOfWaiters() {
    static std::function<void()>* release = new std::function<void()>();
    return *release;
}
} // namespace

void BlockingCall::setRelease(std::function<void()> release) {
    releaseOfWaiters() = std::move(release);
}

BlockingCall::BlockingCall(std::function<int32_t()> call) : state_(std::make_shared<State>()) {
    std::promise<DWORD> started;
    auto id = started.get_future();
    thread_ = std::thread([state = state_, call = std::move(call), &started] {
        started.set_value(GetCurrentThreadId());
        const int32_t result = call();
        std::lock_guard lock(state->mutex);
        state->result = result;
        state->finished = true;
        state->done.notify_all();
    });
    threadId_ = id.get();
}

BlockingCall::~BlockingCall() {
    // A call still waiting after its test has given up must not hang the rest of the run, nor stay
    // waiting into the next test.
    if (!finishedWithin(std::chrono::milliseconds(0)) && releaseOfWaiters()) {
        try {
            releaseOfWaiters()();
        } catch (...) {
            // Nothing to release with: the wait below still bounds what is left.
        }
    }
    if (finishedWithin(std::chrono::seconds(10)))
        thread_.join();
    else
        thread_.detach();
}

bool BlockingCall::finishedWithin(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->done.wait_for(lock, timeout, [this] { return state_->finished; });
}

int32_t BlockingCall::result() const {
    std::lock_guard lock(state_->mutex);
    return state_->result;
}

} // namespace integration
