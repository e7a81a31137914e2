#pragma once
// The module's mutex, on an SRW lock. Its locks are taken on the threads of the client's other modules,
// any of which may close a stale handle value that has since been given to another object. The threads
// runtime's std::mutex makes an event at its first contention, and once that event is closed its waiters
// and later lockers fail or wait for good. An SRW lock rests on no kernel object: none to close, none
// that can fail to be made, nothing to free. Built without Windows (the native ThreadSanitizer runs of
// the header-only containers) it is the standard mutex, whose locks the sanitizer sees.
#ifdef _WIN32
#include <windows.h>

class Mutex {
public:
    constexpr Mutex() noexcept = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() noexcept { AcquireSRWLockExclusive(&srw); }
    // False when another thread holds it.
    bool try_lock() noexcept { return TryAcquireSRWLockExclusive(&srw) != 0; }
    void unlock() noexcept { ReleaseSRWLockExclusive(&srw); }

private:
    SRWLOCK srw = SRWLOCK_INIT;
};
#else
#include <mutex>

using Mutex = std::mutex;
#endif
