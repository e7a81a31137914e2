/*
 * Starts the running executable a second time as a child process, waits for it within a bound and
 * hands back its exit code.
 */
#include "host/ChildRun.h"

#include <cstdio>

#include "host/ProcessStart.h"

namespace host {

std::optional<DWORD> runThisProgramAgain(const std::wstring& arguments, const wchar_t* marker,
                                         DWORD timeoutMs, DWORD codeOnTimeout) {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(exe) + L"\" " + arguments;
    // The child writes to the same standard handles, so text still buffered here would otherwise
    // appear after the child's output.
    std::fflush(stdout);
    std::fflush(stderr);
    SetEnvironmentVariableW(marker, L"1");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    const bool started = startProgram(command, true, startup, info);
    // The child got its copy of the environment at its start; removing the marker keeps later
    // children from taking themselves for this one.
    SetEnvironmentVariableW(marker, nullptr);
    if (!started) return std::nullopt;
    DWORD exitCode = codeOnTimeout;
    // Woken when the child exits; one that outlives its bound is ended.
    if (WaitForSingleObject(info.hProcess, timeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(info.hProcess, &exitCode);
    else
        TerminateProcess(info.hProcess, codeOnTimeout);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return exitCode;
}

} // namespace host
