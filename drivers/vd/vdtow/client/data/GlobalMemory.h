#pragma once
// Owners for global memory: a block that is freed unless handed on, and a lock that is always undone.
#include <windows.h>

#include <utility>

// Frees its block with GlobalFree unless `release` hands it to a new owner.
class GlobalMemoryOwner {
public:
    GlobalMemoryOwner() = default;
    explicit GlobalMemoryOwner(HGLOBAL memory) : memory(memory) {}
    ~GlobalMemoryOwner() { reset(); }
    GlobalMemoryOwner(GlobalMemoryOwner&& other) noexcept : memory(std::exchange(other.memory, nullptr)) {}
    GlobalMemoryOwner& operator=(GlobalMemoryOwner&& other) noexcept {
        if (this != &other) {
            reset();
            memory = std::exchange(other.memory, nullptr);
        }
        return *this;
    }
    GlobalMemoryOwner(const GlobalMemoryOwner&) = delete;
    GlobalMemoryOwner& operator=(const GlobalMemoryOwner&) = delete;

    HGLOBAL get() const { return memory; }
    HGLOBAL release() { return std::exchange(memory, nullptr); }
    void reset(HGLOBAL next = nullptr) {
        if (memory != nullptr) GlobalFree(memory);
        memory = next;
    }

private:
    HGLOBAL memory = nullptr;
};

// GlobalLock for the length of a scope; `data` is null when the lock failed.
class ScopedGlobalLock {
public:
    explicit ScopedGlobalLock(HGLOBAL memory)
        : memory(memory), bytes(memory != nullptr ? GlobalLock(memory) : nullptr) {}
    ~ScopedGlobalLock() {
        if (bytes != nullptr) GlobalUnlock(memory);
    }
    ScopedGlobalLock(const ScopedGlobalLock&) = delete;
    ScopedGlobalLock& operator=(const ScopedGlobalLock&) = delete;

    void* data() const { return bytes; }
    // The block's size as the platform reports it (0 for a null block).
    SIZE_T size() const { return memory != nullptr ? GlobalSize(memory) : 0; }

private:
    HGLOBAL memory;
    void* bytes;
};
