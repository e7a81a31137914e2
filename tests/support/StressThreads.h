#pragma once
// Threads of a stress test, joined within a bound. A race in the code under test can leave a container
// corrupted so that a thread loops for good; the test then fails at the bound instead of hanging the
// run, and the stuck threads are left to the end of the process.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class StressThreads {
public:
    void run(std::function<void()> body) {
        threads_.emplace_back([state = state_, body = std::move(body)] {
            body();
            std::lock_guard lock(state->mutex);
            ++state->finished;
            state->changed.notify_all();
        });
    }

    // True when every thread ended within the time; the threads are joined, or else left running.
    bool finishWithin(std::chrono::milliseconds timeout) {
        bool all = false;
        {
            std::unique_lock lock(state_->mutex);
            all =
                state_->changed.wait_for(lock, timeout, [&] { return state_->finished == threads_.size(); });
        }
        for (std::thread& thread : threads_) {
            if (all)
                thread.join();
            else
                thread.detach();
        }
        threads_.clear();
        return all;
    }

    ~StressThreads() {
        if (!threads_.empty()) finishWithin(std::chrono::seconds(30));
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        size_t finished = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::vector<std::thread> threads_;
};
