#pragma once
// One process-wide instance of T, created on first use from whichever thread asks first and never
// destroyed. Every access takes T's lock; there is no unlocked fast path.
//
// A class that derives privately declares `friend class Singleton<Self>;` so that GetInstance can
// construct it through a private constructor.
#include "diagnostics/CriticalSection.h"
#include "diagnostics/ScopedLock.h"

template <class T> class Singleton {
public:
    static T* GetInstance() {
        ScopedLock lock(instanceLock());
        if (instance == nullptr) {
            // Allocation or construction may raise: instance stays null and the lock is released.
            instance = new T;
        }
        return instance;
    }

    // The instance when one was created, else null; creates nothing.
    static T* InstanceIfCreated() {
        ScopedLock lock(instanceLock());
        return instance;
    }

protected:
    Singleton() = default;
    ~Singleton() = default;

    // Built on first use, so that it is valid whatever the order in which files' static objects start.
    static CriticalSection& instanceLock() {
        static CriticalSection section(0);
        return section;
    }

    static inline T* instance = nullptr;
};
