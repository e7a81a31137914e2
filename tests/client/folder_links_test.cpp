// The folder links of the local trees start programs of the Unix side under Wine, which fills in no
// process information for them: what it leaves there are the handles of an earlier start, closed since,
// whose values new objects of this process take. Closing them closed those objects, the lock of a
// waiting drop among them.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "channel/HandleHolder.h"
#include "host/FolderLinks.h"

namespace {

constexpr const wchar_t* kUnixProgram = L"Z:\\bin\\true";

std::wstring windowsProgram() {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system) + L"\\cmd.exe";
}

} // namespace

TEST(FolderLinks, AStartOfAUnixProgramClosesNoObjectOfTheProcess) {
    if (GetFileAttributesW(kUnixProgram) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "programs of the Unix side are started only under Wine";

    // A Windows program's start closes its own handles, and frees their values.
    ASSERT_TRUE(host::startUnixProgram(windowsProgram().c_str(), L"/c exit 0"));
    // New objects take the lowest free values, the freed ones among them.
    std::vector<std::unique_ptr<HandleHolder>> events;
    for (int i = 0; i < 16; ++i) {
        events.push_back(std::make_unique<HandleHolder>(CreateEventW(nullptr, TRUE, FALSE, nullptr)));
        ASSERT_NE(nullptr, events.back()->get());
    }

    ASSERT_TRUE(host::startUnixProgram(kUnixProgram, L""));

    for (const auto& event : events) {
        DWORD flags = 0;
        EXPECT_TRUE(GetHandleInformation(event->get(), &flags))
            << "the event " << event->get() << " was closed by the start";
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event->get(), 0))
            << "the event " << event->get() << " cannot be waited on";
    }
}
