// Every test program that shares the desktop links this: after each test, what a drag that failed half way
// leaves on the desktop (the left button held, a key held, the cursor confined to a window) is put right and
// named, so that it fails no test after it and the log shows which test left it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

bool held(int key) {
    return (GetAsyncKeyState(key) & 0x8000) != 0;
}

void send(INPUT input) {
    SendInput(1, &input, sizeof input);
}

class DesktopAfterEachTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& test) override {
        std::string left;
        if (held(VK_LBUTTON)) {
            INPUT up{};
            up.type = INPUT_MOUSE;
            up.mi.dwFlags = MOUSEEVENTF_LEFTUP;
            send(up);
            left += " the left button held;";
        }
        for (const WORD key : {VK_ESCAPE, VK_CONTROL, VK_SHIFT}) {
            if (!held(key)) continue;
            INPUT up{};
            up.type = INPUT_KEYBOARD;
            up.ki.wVk = key;
            up.ki.dwFlags = KEYEVENTF_KEYUP;
            send(up);
            left += " key " + std::to_string(key) + " held;";
        }
        RECT clip{};
        const RECT desktop{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                           GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                           GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
        if (GetClipCursor(&clip) && !EqualRect(&clip, &desktop)) {
            ClipCursor(nullptr);
            left += " the cursor confined to (" + std::to_string(clip.left) + ", " +
                    std::to_string(clip.top) + ")-(" + std::to_string(clip.right) + ", " +
                    std::to_string(clip.bottom) + ");";
        }
        if (left.empty()) return;
        std::printf("[ desktop  ] %s.%s left%s put right\n", test.test_suite_name(), test.name(),
                    left.c_str());
        std::fflush(stdout);
    }
};

// Registered before main, so that the programs that use gtest's own main have it too.
const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new DesktopAfterEachTest);
    return true;
}();

} // namespace
