#include "integration/Isolated.h"

#include <windows.h>

#include <cstdio>

namespace integration {
namespace {

constexpr wchar_t kVariable[] = L"VDTOW_ISOLATED";
constexpr DWORD kChildTimeoutMs = 60000;
constexpr char kSuite[] = "DISABLED_Isolated";

struct OwnedHandle {
    HANDLE handle = nullptr;
    ~OwnedHandle() {
        if (handle) CloseHandle(handle);
    }
};

std::wstring widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// gtest runs nothing, and passes, for a filter that matches no test: make sure the scenario is there.
bool scenarioExists(const std::string& scenario) {
    const auto* unit = ::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit->total_test_suite_count(); ++i) {
        const auto* suite = unit->GetTestSuite(i);
        if (std::string(suite->name()) != kSuite) continue;
        for (int j = 0; j < suite->total_test_count(); ++j)
            if (scenario == suite->GetTestInfo(j)->name()) return true;
    }
    return false;
}

} // namespace

bool runningIsolated() {
    return GetEnvironmentVariableW(kVariable, nullptr, 0) > 0;
}

int runIsolated(const std::string& scenario) {
    if (!scenarioExists(scenario)) return -3;
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(exe) +
                               L"\" --gtest_also_run_disabled_tests --gtest_filter=" + widen(kSuite) + L"." +
                               widen(scenario);
    std::fflush(stdout);
    std::fflush(stderr);
    SetEnvironmentVariableW(kVariable, L"1");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    const BOOL started =
        CreateProcessW(exe, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    SetEnvironmentVariableW(kVariable, nullptr);
    if (!started) return -1;
    OwnedHandle process{info.hProcess};
    OwnedHandle thread{info.hThread};
    DWORD exitCode = static_cast<DWORD>(-2);
    if (WaitForSingleObject(process.handle, kChildTimeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.handle, &exitCode);
    else
        TerminateProcess(process.handle, exitCode);
    return static_cast<int>(exitCode);
}

} // namespace integration
