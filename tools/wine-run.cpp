// The Windows half of tools/wine-run: starts the rest of its command line as its child, waits for it and
// exits with the child's exit code. Under Wine the Unix status of a program that crashed is not to be
// trusted: the debugger ends it from outside, and whether one of its threads then ends the Unix process
// with the exit code or all of them leave with status 0 is a race. The exit code that a parent reads is
// the exception's every time.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The first argument is parsed as a program name is (quotes, no escapes), so that the child is given
// exactly the arguments that follow it, however they were quoted.
const wchar_t* afterFirstArgument(const wchar_t* line) {
    if (*line == L'"') {
        for (++line; *line && *line != L'"'; ++line) {
        }
        if (*line) ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t')
            ++line;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

// A program named by its Unix path is found wherever the current folder lies (a Unix path that starts
// with / would otherwise be read as a folder of the current drive).
std::wstring withDosProgramName(const wchar_t* command) {
    const wchar_t* rest = afterFirstArgument(command);
    std::wstring program(command, rest);
    while (!program.empty() && (program.back() == L' ' || program.back() == L'\t'))
        program.pop_back();
    if (program.size() >= 2 && program.front() == L'"' && program.back() == L'"')
        program = program.substr(1, program.size() - 2);
    if (program.empty() || program.front() != L'/') return command;
    // Wine's code page of Unix file names.
    constexpr UINT unixCodePage = 65010;
    using ToDos = wchar_t*(CDECL*)(const char*);
    auto toDos = reinterpret_cast<ToDos>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (!toDos) return command;
    std::string unixName(
        WideCharToMultiByte(unixCodePage, 0, program.c_str(), -1, nullptr, 0, nullptr, nullptr), '\0');
    WideCharToMultiByte(unixCodePage, 0, program.c_str(), -1, unixName.data(),
                        static_cast<int>(unixName.size()), nullptr, nullptr);
    wchar_t* dosName = toDos(unixName.c_str());
    if (!dosName) return command;
    std::wstring line = L"\"" + std::wstring(dosName) + L"\"";
    HeapFree(GetProcessHeap(), 0, dosName);
    if (*rest) line += L" " + std::wstring(rest);
    return line;
}

} // namespace

int main() {
    std::wstring command = withDosProgramName(afterFirstArgument(GetCommandLineW()));
    if (command.empty()) {
        std::fputs("wine-run: no program to run\n", stderr);
        return 2;
    }
    // A ctest time-out kills this process alone: Wine starts the child outside its Unix process tree. So
    // the child is the one member of a job that ends with this process; the programs that the child starts
    // stay out of it, as they did when the child was started from Unix.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!job || !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        std::fwprintf(stderr, L"wine-run: cannot make a job (error %lu)\n", GetLastError());
        return 127;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &child)) {
        std::fwprintf(stderr, L"wine-run: cannot start %ls (error %lu)\n", command.c_str(), GetLastError());
        return 127;
    }
    if (!AssignProcessToJobObject(job, child.hProcess)) {
        std::fwprintf(stderr, L"wine-run: cannot put %ls in a job (error %lu)\n", command.c_str(),
                      GetLastError());
        TerminateProcess(child.hProcess, 127);
        return 127;
    }
    ResumeThread(child.hThread);
    CloseHandle(child.hThread);
    // The child's end wakes this.
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    if (!GetExitCodeProcess(child.hProcess, &code)) code = 1;
    // Wine keeps the low byte as the Unix status, and 1 for a code whose low byte is 0.
    ExitProcess(code);
}
