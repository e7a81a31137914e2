/*
 * Forwards to the Win32 calls. The owning thread may lock again, and each successful lock or
 * try_lock needs its own unlock.
 */
#include "diagnostics/CriticalSection.h"

#include <stdexcept>

CriticalSection::CriticalSection(uint32_t spinCount) {
    if (!InitializeCriticalSectionAndSpinCount(&section, spinCount)) {
        // Throwing keeps the destructor from running on an uninitialised section.
        throw std::runtime_error("InitializeCriticalSectionAndSpinCount failed!");
    }
}

CriticalSection::~CriticalSection() {
    DeleteCriticalSection(&section);
}

void CriticalSection::lock() {
    EnterCriticalSection(&section);
}

void CriticalSection::unlock() {
    LeaveCriticalSection(&section);
}

bool CriticalSection::try_lock() {
    return TryEnterCriticalSection(&section) != FALSE;
}
