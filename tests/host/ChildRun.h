#pragma once
// This test program run again in a child process, for a test that needs a process of its own.
#include <windows.h>

#include <optional>
#include <string>

namespace host {

// Runs this program with `arguments` and the environment variable `marker` set to "1" for the child only;
// the child writes to this process's standard handles. Waits for it within `timeoutMs` and ends it with
// `codeOnTimeout` when it overruns. Its exit code, or nothing when it could not be started.
std::optional<DWORD> runThisProgramAgain(const std::wstring& arguments, const wchar_t* marker,
                                         DWORD timeoutMs, DWORD codeOnTimeout);

} // namespace host
