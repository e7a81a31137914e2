/*
 * Builds the mouse input for a synthesised drag press without sending it: the caller reads the
 * desktop bounds, normalises the target point against them and passes both points to
 * dragPressRecords.
 */
#include "client/DragPressInput.h"

namespace {
constexpr DWORD kAbsoluteVirtualDesk = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;

// With origin -1920 and extent 3840, coordinate 960 has offset 2880, a ratio of 0.75, and gives
// 49151. Nothing is clamped: a point outside the desktop gives a value outside 0..65535.
int32_t normaliseAxis(int32_t coordinate, int32_t origin, int32_t extent) {
    const float offset = static_cast<float>(coordinate - origin);
    return static_cast<int32_t>(offset / static_cast<float>(extent) * 65535.0f);
}

INPUT mouseRecord(LONG dx, LONG dy, DWORD flags, ULONG_PTR extraInfo) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = dx;
    input.mi.dy = dy;
    input.mi.mouseData = 0;
    input.mi.dwFlags = flags;
    input.mi.time = 0;
    input.mi.dwExtraInfo = extraInfo;
    return input;
}
} // namespace

VirtualDesktop readVirtualDesktop() {
    return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
            GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

bool normaliseToVirtualDesktop(POINT point, const VirtualDesktop& desktop, POINT& normalised) {
    // Guards the divisions below; normalised stays untouched on false.
    if (desktop.width <= 0 || desktop.height <= 0) return false;
    normalised.x = normaliseAxis(point.x, desktop.left, desktop.width);
    normalised.y = normaliseAxis(point.y, desktop.top, desktop.height);
    return true;
}

std::array<INPUT, 3> dragPressRecords(POINT screenPoint, POINT normalised, ULONG_PTR extraInfo) {
    return {
        mouseRecord(normalised.x, normalised.y, kAbsoluteVirtualDesk | MOUSEEVENTF_MOVE, extraInfo),
        mouseRecord(screenPoint.x, screenPoint.y, kAbsoluteVirtualDesk | MOUSEEVENTF_LEFTUP, extraInfo),
        mouseRecord(screenPoint.x, screenPoint.y, kAbsoluteVirtualDesk | MOUSEEVENTF_LEFTDOWN, extraInfo)};
}
