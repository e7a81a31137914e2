#pragma once
// The arithmetic and the records of the synthesised press that starts a relayed drag: an absolute move
// onto a point of the virtual desktop, a left-button release, a left-button press.
#include <windows.h>

#include <array>
#include <cstdint>

struct VirtualDesktop {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};

VirtualDesktop readVirtualDesktop();

// The point in the 0..65535 units of absolute virtual-desktop input: the offset from the desktop's
// origin over its full extent, times 65535, in single precision and truncated. False when the desktop
// has no width or height, since there is no point to aim at then.
bool normaliseToVirtualDesktop(POINT point, const VirtualDesktop& desktop, POINT& normalised);

// The move carries the normalised point; the release and the press carry the screen point, which the
// system ignores without MOUSEEVENTF_MOVE. All three share one extra-info value.
std::array<INPUT, 3> dragPressRecords(POINT screenPoint, POINT normalised, ULONG_PTR extraInfo);
