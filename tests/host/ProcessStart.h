#pragma once
// Starts a Windows program of the suite (a sink, a drag source, the file manager, a child run of the test
// program). Under Wine a start now and then fails at once with no cause a test could act on, far from what
// any test looks at: such a start is made once more, and its first error is printed.
#include <windows.h>

#include <string>

namespace host {

// CreateProcessW of the command line with these handles inherited or not; false when both starts failed,
// with the last error in `error`.
bool startProgram(std::wstring commandLine, bool inheritHandles, STARTUPINFOW& startup,
                  PROCESS_INFORMATION& info, DWORD* error = nullptr);

} // namespace host
