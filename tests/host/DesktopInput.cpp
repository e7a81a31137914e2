#include "host/DesktopInput.h"

#include <stdexcept>
#include <thread>

#include "host/PollUntil.h"

namespace host {
namespace {

using namespace std::chrono_literals;

void send(INPUT input) {
    if (SendInput(1, &input, sizeof input) != 1) throw std::runtime_error("SendInput failed");
}

} // namespace

void mouseMoveTo(POINT point) {
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    INPUT input{};
    input.type = INPUT_MOUSE;
    // Rounded up by one unit: the system maps back with dx * width >> 16, rounding down.
    input.mi.dx = static_cast<LONG>(((point.x - left) * 65536LL + width - 1) / width);
    input.mi.dy = static_cast<LONG>(((point.y - top) * 65536LL + height - 1) / height);
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    send(input);
}

bool cursorTo(POINT point, std::chrono::milliseconds timeout) {
    mouseMoveTo(point);
    // The move reaches the cursor through the X server; it is sent again until the cursor is there.
    return pollUntil(
        [&] {
            POINT at{};
            GetCursorPos(&at);
            if (at.x == point.x && at.y == point.y) return true;
            mouseMoveTo(point);
            return false;
        },
        timeout);
}

void mouseButton(bool down) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    send(input);
}

void keyboardKey(WORD virtualKey, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    send(input);
}

// The drag loop reads the cursor where it is each time it looks (every 50 ms), so each step is waited for
// until the cursor is there, and the loop sees the last one whatever it missed before.
void moveInSteps(POINT from, POINT to) {
    for (int i = 1; i <= 8; ++i)
        cursorTo({from.x + (to.x - from.x) * i / 8, from.y + (to.y - from.y) * i / 8}, 2s);
}

void pressAndMoveTo(POINT from, POINT to) {
    // Paced, not waited for: Wine's file manager shows nothing that says it has taken a press or a move,
    // and with each step waited for only until the cursor was there its drag never started. The first
    // pause lets the press reach the item, not the window that was under the cursor before.
    mouseMoveTo(from);
    std::this_thread::sleep_for(100ms);
    mouseButton(true);
    std::this_thread::sleep_for(100ms);
    for (int i = 1; i <= 3; ++i) {
        mouseMoveTo({from.x + 4 * i, from.y + 4 * i});
        std::this_thread::sleep_for(60ms);
    }
    const POINT start{from.x + 12, from.y + 12};
    for (int i = 1; i <= 5; ++i) {
        mouseMoveTo({start.x + (to.x - start.x) * i / 5, start.y + (to.y - start.y) * i / 5});
        std::this_thread::sleep_for(80ms); // the drag loop looks at the cursor every 50 ms
    }
}

void releaseOnto(HWND dragWindow) {
    SetForegroundWindow(dragWindow);
    mouseButton(false);
}

} // namespace host
