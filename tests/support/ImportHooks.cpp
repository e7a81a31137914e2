/*
 * Swaps a module's thread creation and allocation imports for static functions that count or fail
 * calls and pass the rest to the saved original. An import slot carries no object pointer, so
 * state is static, and each constructor makes its own hook the current one.
 */
#include "support/ImportHooks.h"

CreateThreadHook::CreateThreadHook(HMODULE module)
    : patch_(module, "KERNEL32.dll", "CreateThread", reinterpret_cast<const void*>(&replacement)) {
    calls_ = 0;
    failing_ = false;
    current_ = this;
}

HANDLE WINAPI CreateThreadHook::replacement(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                                            LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                                            LPDWORD id) {
    ++calls_;
    if (failing_) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return current_->patch_.original<decltype(&CreateThread)>()(security, stack, start, parameter, flags, id);
}

MallocHook::MallocHook(HMODULE module)
    : patch_(module, "msvcrt.dll", "malloc", reinterpret_cast<const void*>(&replacement)) {
    left_ = 0;
    current_ = this;
}

void MallocHook::failOn(DWORD thread, size_t size, int times) {
    thread_ = thread;
    size_ = size;
    // Stored last because it arms the hook: from a disarmed state, a thread that sees it above
    // zero also sees the new thread and size.
    left_ = times;
}

void* __cdecl MallocHook::replacement(size_t size) {
    if (left_.load() > 0 && GetCurrentThreadId() == thread_.load() &&
        (size_.load() == 0 || size == size_.load())) {
        if (left_.fetch_sub(1) > 0) return nullptr;
    }
    return current_->patch_.original<void* (*)(size_t)>()(size);
}
