#pragma once
// Platform error codes as HRESULTs.
#include <windows.h>

#include <cstdint>

// HRESULT_FROM_WIN32, except that an error code of 0 gives E_FAIL: a failed call that left no error
// code (GetLastError or _doserrno still 0) must not turn into S_OK, a failure reported as success.
inline HRESULT hresultFromError(uint32_t error) {
    if (error == 0) return E_FAIL;
    return HRESULT_FROM_WIN32(error);
}

// The calling thread's last error, as above.
inline HRESULT hresultFromLastError() {
    return hresultFromError(GetLastError());
}

// The HRESULT to report for a call that did not give what was needed: its own when it is a failure code,
// else E_FAIL, so that a success code such as S_FALSE never reaches a caller as the result of a failure.
inline HRESULT failureOf(HRESULT hr) {
    return FAILED(hr) ? hr : E_FAIL;
}
