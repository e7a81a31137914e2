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

ClipCursorHook::ClipCursorHook(HMODULE module)
    : patch_(module, "USER32.dll", "ClipCursor", reinterpret_cast<const void*>(&replacement)) {
    std::lock_guard lock(mutex_);
    calls_.clear();
    current_ = this;
}

std::vector<ClipCursorHook::Call> ClipCursorHook::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<ClipCursorHook::Call> ClipCursorHook::callsOn(DWORD thread) const {
    std::vector<Call> some;
    for (const Call& call : calls()) {
        if (call.thread == thread) some.push_back(call);
    }
    return some;
}

BOOL WINAPI ClipCursorHook::replacement(const RECT* rect) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(Call{rect != nullptr, rect != nullptr ? *rect : RECT{}, GetCurrentThreadId()});
    }
    return current_->patch_.original<decltype(&ClipCursor)>()(rect);
}

SendInputHook::SendInputHook(HMODULE module)
    : patch_(module, "USER32.dll", "SendInput", reinterpret_cast<const void*>(&replacement)) {
    calls_ = 0;
    swallowing_ = false;
    refusing_ = false;
    current_ = this;
}

UINT WINAPI SendInputHook::replacement(UINT count, INPUT* inputs, int size) {
    ++calls_;
    if (refusing_) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (swallowing_) return count;
    return current_->patch_.original<decltype(&SendInput)>()(count, inputs, size);
}

SetWindowPosHook::SetWindowPosHook(HMODULE module)
    : patch_(module, "USER32.dll", "SetWindowPos", reinterpret_cast<const void*>(&replacement)) {
    failing_ = false;
    failingRaises_ = false;
    current_ = this;
}

BOOL WINAPI SetWindowPosHook::replacement(HWND window, HWND after, int x, int y, int cx, int cy, UINT flags) {
    const bool moves = (flags & SWP_NOMOVE) == 0;
    const bool raises = (flags & SWP_NOZORDER) == 0 && (after == HWND_TOP || after == HWND_TOPMOST);
    if ((failing_ && moves) || (failingRaises_ && raises && !moves)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return current_->patch_.original<decltype(&SetWindowPos)>()(window, after, x, y, cx, cy, flags);
}

SystemMetricsHook::SystemMetricsHook(HMODULE module)
    : patch_(module, "USER32.dll", "GetSystemMetrics", reinterpret_cast<const void*>(&replacement)) {
    zeroed_ = -1;
    current_ = this;
}

int WINAPI SystemMetricsHook::replacement(int metric) {
    if (metric == zeroed_.load()) return 0;
    return current_->patch_.original<decltype(&GetSystemMetrics)>()(metric);
}

DoDragDropHook::DoDragDropHook(HMODULE module)
    : patch_(module, "ole32.dll", "DoDragDrop", reinterpret_cast<const void*>(&replacement)) {
    calls_ = 0;
    cancelling_ = false;
    current_ = this;
}

HRESULT WINAPI DoDragDropHook::replacement(IDataObject* data, IDropSource* source, DWORD allowed,
                                           DWORD* effect) {
    ++calls_;
    if (cancelling_) return DRAGDROP_S_CANCEL;
    return current_->patch_.original<decltype(&DoDragDrop)>()(data, source, allowed, effect);
}

TickCountHook::TickCountHook(HMODULE module)
    : patch_(module, "KERNEL32.dll", "GetTickCount64", reinterpret_cast<const void*>(&replacement)) {
    offset_ = 0;
    current_ = this;
}

ULONGLONG WINAPI TickCountHook::replacement() {
    return current_->patch_.original<decltype(&GetTickCount64)>()() + offset_.load();
}
