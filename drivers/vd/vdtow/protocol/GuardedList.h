#pragma once
// A list that one thread changes while others read it. The lock is held only to copy or change the
// list: callers iterate over a snapshot, so no callback ever runs under it.
#include <mutex>
#include <utility>
#include <vector>

#include "diagnostics/Mutex.h"

template <class T> class GuardedList {
public:
    void add(T item) {
        std::lock_guard lock(mutex);
        items.push_back(std::move(item));
    }

    void replace(std::vector<T> replacement) {
        std::lock_guard lock(mutex);
        items = std::move(replacement);
    }

    std::vector<T> snapshot() const {
        std::lock_guard lock(mutex);
        return items;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex);
        return items.size();
    }

private:
    mutable Mutex mutex;
    std::vector<T> items;
};
