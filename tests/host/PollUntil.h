#pragma once
// Polling, for a state of another thread or process that raises no event of its own.
#include <chrono>
#include <thread>

namespace host {

// Looks every 10 ms until `done` holds; false once `timeout` has passed.
template <class Done> bool pollUntil(Done done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace host
