#pragma once
// Sole owner of one platform handle.
#include <windows.h>

class HandleHolder {
public:
    explicit HandleHolder(HANDLE handle) : handle_(handle) {}
    // Also for a null handle: the platform rejects it without effect.
    ~HandleHolder() { CloseHandle(handle_); }

    HandleHolder(const HandleHolder&) = delete;
    HandleHolder& operator=(const HandleHolder&) = delete;

    HANDLE& get() { return handle_; }
    const HANDLE& get() const { return handle_; }

private:
    HANDLE handle_;
};
