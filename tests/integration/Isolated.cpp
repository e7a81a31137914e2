/*
 * Starts this same program again for one named scenario and turns the outcome into a number. The
 * environment variable tells the child that it may run the scenario body.
 */
#include "integration/Isolated.h"

#include <windows.h>

#include "host/ChildRun.h"

namespace integration {
namespace {

constexpr wchar_t kVariable[] = L"VDTOW_ISOLATED";
constexpr DWORD kChildTimeoutMs = 60000;
constexpr char kSuite[] = "DISABLED_Isolated";

// Widens char by char, which suits only ASCII names.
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
    // With no buffer the call returns the size including the terminator, so even an empty value
    // counts as set.
    return GetEnvironmentVariableW(kVariable, nullptr, 0) > 0;
}

int runIsolated(const std::string& scenario) {
    // -3 means no such scenario, and -1 below means that no exit code came back.
    if (!scenarioExists(scenario)) return -3;
    // Without the first flag gtest would skip the suite because of its DISABLED_ prefix.
    const auto code = host::runThisProgramAgain(L"--gtest_also_run_disabled_tests --gtest_filter=" +
                                                    widen(kSuite) + L"." + widen(scenario),
                                                kVariable, kChildTimeoutMs, static_cast<DWORD>(-2));
    return code ? static_cast<int>(*code) : -1;
}

} // namespace integration
