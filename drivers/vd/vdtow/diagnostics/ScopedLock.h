#pragma once
// Holds a critical section for the length of a scope, also while an exception leaves it.
#include <functional>

#include "diagnostics/CriticalSection.h"

class ScopedLock {
public:
    explicit ScopedLock(CriticalSection& section) : section(section) { this->section.get().lock(); }
    ~ScopedLock() { section.get().unlock(); }

    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    std::reference_wrapper<CriticalSection> section;
};
