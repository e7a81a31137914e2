#include "host/DragSteps.h"

#include <algorithm>
#include <cstdio>

#include "host/DesktopInput.h"
#include "host/PollUntil.h"

namespace host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool same(POINT a, POINT b) {
    return a.x == b.x && a.y == b.y;
}

std::chrono::milliseconds left(Clock::time_point deadline, std::chrono::milliseconds most) {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::clamp(rest, 0ms, most);
}

bool isOrHolds(HWND window, HWND under) {
    return under != nullptr && (under == window || IsChild(window, under));
}

} // namespace

std::string describePoint(POINT point) {
    return "(" + std::to_string(point.x) + ", " + std::to_string(point.y) + ")";
}

POINT cursorPosition() {
    POINT at{};
    GetCursorPos(&at);
    return at;
}

void keepCursorOff(const RECT& area) {
    const POINT at = cursorPosition();
    if (!PtInRect(&area, at)) return;
    // The bottom right corner: the suite puts no window there.
    const POINT corner{GetSystemMetrics(SM_CXSCREEN) - 5, GetSystemMetrics(SM_CYSCREEN) - 5};
    cursorTo(corner, 2s);
}

std::string pressAt(POINT at, HWND window, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    if (!cursorTo(at, left(deadline, timeout)))
        return "the cursor did not reach " + describePoint(at) + ": it is at " +
               describePoint(cursorPosition());
    // The window shows under the cursor in the window manager's own tree at once; waited for all the same,
    // since a press anywhere else starts nothing.
    if (!pollUntil([&] { return isOrHolds(window, WindowFromPoint(at)); }, left(deadline, timeout)))
        return "the window to press on is not under " + describePoint(at);
    const POINT now = cursorPosition();
    if (!same(now, at)) return "the cursor went back to " + describePoint(now) + " before the press";
    mouseButton(true);
    return {};
}

bool dragLoopRuns(DWORD thread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread, &info) && info.hwndCapture != nullptr;
}

bool waitForDragLoop(DWORD thread, std::chrono::milliseconds timeout) {
    // The capture is another thread's state and raises no event.
    return pollUntil([thread] { return dragLoopRuns(thread); }, timeout);
}

std::string releaseOver(POINT at, DropTargetView& target, HWND dragWindow, std::chrono::milliseconds timeout,
                        const std::function<void()>& justBefore) {
    // A late EnterNotify moves the cursor at a moment that nothing announces: the cursor has to stay put
    // through a few turns of the drag loop, each answered at the point, before the release.
    constexpr int kSteadyTurns = 3;
    constexpr auto kSteadyFor = 150ms;
    const auto deadline = Clock::now() + timeout;
    bool moved = false;
    POINT movedTo{};
    int steady = 0;
    Clock::time_point steadySince{};
    // Whether the cursor is still on the point; a cursor that went elsewhere starts the count again.
    const auto stayed = [&] {
        const POINT now = cursorPosition();
        if (same(now, at)) return true;
        moved = true;
        movedTo = now;
        steady = 0;
        return false;
    };
    bool nudge = false;
    while (Clock::now() < deadline) {
        // The drag loop calls its target at each turn, about every 50 ms; a move away and back makes it call
        // again where it has stopped calling.
        if (nudge) cursorTo({at.x + 1, at.y}, left(deadline, 1s));
        if (!cursorTo(at, left(deadline, 2s))) continue;
        const long mark = target.overs();
        nudge = !target.waitOverAt(mark, at, left(deadline, 300ms));
        if (nudge) continue;
        if (!stayed()) continue;
        if (steady++ == 0) steadySince = Clock::now();
        if (steady < kSteadyTurns || Clock::now() - steadySince < kSteadyFor) continue;
        if (justBefore) justBefore();
        if (dragWindow != nullptr) SetForegroundWindow(dragWindow);
        if (!stayed()) continue;
        mouseButton(false);
        if (moved) {
            std::printf("drag: the cursor had gone back to %s before the release; put back on %s\n",
                        describePoint(movedTo).c_str(), describePoint(at).c_str());
            std::fflush(stdout);
        }
        return {};
    }
    // The drag ends all the same, wherever it is: a button left down would hold the next test's drags.
    mouseButton(false);
    if (moved)
        return "the cursor went back to " + describePoint(movedTo) + " before the release; the target saw " +
               target.describe();
    return "the drop target answered no DragOver at " + describePoint(at) +
           " with the cursor there: " + target.describe() + "; the cursor is at " +
           describePoint(cursorPosition());
}

std::string dropOnto(POINT from, POINT to, DropTargetView& target, HWND dragWindow,
                     std::chrono::milliseconds timeout, const std::function<void()>& justBefore) {
    moveInSteps(from, to);
    return releaseOver(to, target, dragWindow, timeout, justBefore);
}

std::string dragItemOnto(POINT from, POINT to, DropTargetView& target,
                         const std::function<std::string()>& ready, std::chrono::milliseconds timeout) {
    pressAndMoveTo(from, to);
    if (ready) {
        std::string notReady = ready();
        if (!notReady.empty()) {
            mouseButton(false);
            return notReady;
        }
    }
    return releaseOver(to, target, nullptr, timeout);
}

} // namespace host
