#pragma once
// The guard of a COM method or a data-transfer callback: no exception leaves it. An exception of the
// class that the boundary names hands on its own HRESULT; every other exception gives E_FAIL. Each is
// passed to `onError` with its text (null for a non-standard exception) so the site can trace it.
#include <windows.h>

#include <exception>
#include <utility>

template <class Caught, class Body, class OnError>
HRESULT guardHResult(Body&& body, OnError&& onError) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const Caught& e) {
        try {
            onError(e.what());
        } catch (...) {
        }
        return e.hr;
    } catch (const std::exception& e) {
        try {
            onError(e.what());
        } catch (...) {
        }
        return E_FAIL;
    } catch (...) {
        try {
            onError(static_cast<const char*>(nullptr));
        } catch (...) {
        }
        return E_FAIL;
    }
}
