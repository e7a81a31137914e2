#pragma once
// A Win32 critical section owned for its whole life: initialised at construction, deleted at destruction.
#include <windows.h>

#include <cstdint>

class CriticalSection {
public:
    explicit CriticalSection(uint32_t spinCount);
    ~CriticalSection();

    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    CriticalSection(CriticalSection&&) = delete;
    CriticalSection& operator=(CriticalSection&&) = delete;

    void lock();
    void unlock();
    // False when another thread holds it.
    bool try_lock();

private:
    CRITICAL_SECTION section{};
};
