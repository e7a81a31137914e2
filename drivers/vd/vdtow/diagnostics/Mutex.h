#pragma once
// The module's mutex. Its locks are taken on the threads of the client's other modules, any of which may
// close a stale handle value that has since been given to another object. The threads runtime's
// std::mutex makes an event at its first contention, and once that event is closed its waiters and later
// lockers fail or wait for good. This one rests on an SRW lock and a condition variable, which use no
// kernel object: none to close, none that can fail to be made, nothing to free. It hands the lock over in
// the order it was asked for, since Wine's SRW lock (and its critical section) lets threads that take it
// again and again keep a waiter out for many seconds. Built without Windows (the native ThreadSanitizer
// runs of the header-only containers) it is the standard mutex, whose locks the sanitizer sees.
#ifdef _WIN32
#include <windows.h>

#include <cstdint>

class Mutex {
public:
    constexpr Mutex() noexcept = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() noexcept {
        AcquireSRWLockExclusive(&guard);
        const uint32_t ticket = nextTicket++;
        while (nowServing != ticket)
            SleepConditionVariableSRW(&turnChanged, &guard, INFINITE, 0); // woken by unlock()
        ReleaseSRWLockExclusive(&guard);
    }

    // False when another thread holds it or waits for it.
    bool try_lock() noexcept {
        AcquireSRWLockExclusive(&guard);
        const bool free = nowServing == nextTicket;
        if (free) ++nextTicket;
        ReleaseSRWLockExclusive(&guard);
        return free;
    }

    void unlock() noexcept {
        AcquireSRWLockExclusive(&guard);
        ++nowServing;
        ReleaseSRWLockExclusive(&guard);
        WakeAllConditionVariable(&turnChanged);
    }

private:
    SRWLOCK guard = SRWLOCK_INIT; // held only while a ticket is taken or the turn passes
    CONDITION_VARIABLE turnChanged = CONDITION_VARIABLE_INIT;
    uint32_t nextTicket = 0; // under guard
    uint32_t nowServing = 0; // under guard
};
#else
#include <mutex>

using Mutex = std::mutex;
#endif
