#pragma once
// Joins a test's raw thread on every way out of the scope, a failed assertion's return too, so that no
// assertion leaves it joinable.
#include <thread>

struct JoinOnExit {
    std::thread& thread;
    ~JoinOnExit() {
        if (thread.joinable()) thread.join();
    }
};
