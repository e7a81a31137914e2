#pragma once
// Objects kept under 64-bit keys, changed on one thread and looked up on others. A lookup hands out an
// owner of its own, taken under the lock, so that what it found lives until the finder lets go of it,
// also when the entry is erased meanwhile. An erased object is let go of after the lock is dropped:
// its destruction may call out, and may be the last.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "diagnostics/Mutex.h"

template <class T> class KeyedOwners {
public:
    void insert(uint64_t key, std::shared_ptr<T> object) {
        std::lock_guard lock(mutex);
        objects[key].swap(object); // one it replaces goes with `object`, after the lock
    }

    // Empty when nothing is kept under `key`.
    std::shared_ptr<T> find(uint64_t key) const {
        std::lock_guard lock(mutex);
        const auto found = objects.find(key);
        return found != objects.end() ? found->second : nullptr;
    }

    // The first object, in the map's order, for which `match` holds; `match` runs under the lock and so
    // must not call out.
    template <class Match> std::shared_ptr<T> findIf(Match&& match) const {
        std::lock_guard lock(mutex);
        for (const auto& [key, object] : objects) {
            if (match(*object)) return object;
        }
        return nullptr;
    }

    // Returns how many are left.
    std::size_t erase(uint64_t key) {
        std::shared_ptr<T> erased; // declared before the lock, so let go of after it
        std::lock_guard lock(mutex);
        if (const auto found = objects.find(key); found != objects.end()) {
            erased = std::move(found->second);
            objects.erase(found);
        }
        return objects.size();
    }

    std::size_t size() const {
        std::lock_guard lock(mutex);
        return objects.size();
    }

private:
    mutable Mutex mutex;
    std::unordered_map<uint64_t, std::shared_ptr<T>> objects;
};
