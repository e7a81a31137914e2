/*
 * Checks how the press that starts a drag becomes mouse input. A table of points is scaled to the
 * 0 to 65535 range over a virtual desktop, and the three input records built for one press are
 * compared field by field. The last test reads the real display, so it needs a desktop of non-zero
 * size.
 */
#include <gtest/gtest.h>

#include "client/DragPressInput.h"

namespace {

struct NormaliseCase {
    const char* name;
    VirtualDesktop desktop;
    POINT point;
    bool aimed;
    POINT expected;
};

const NormaliseCase kCases[] = {
    {"centre of 1920x1080", {0, 0, 1920, 1080}, {960, 540}, true, {32767, 32767}},
    {"origin of 1920x1080", {0, 0, 1920, 1080}, {0, 0}, true, {0, 0}},
    // The offset is divided by the full extent, so the last pixel stays below 65535.
    {"last pixel of 1920x1080", {0, 0, 1920, 1080}, {1919, 1079}, true, {65500, 65474}},
    {"left edge of a desktop starting at -1280", {-1280, 0, 3200, 1200}, {-1280, 0}, true, {0, 0}},
    {"middle of a desktop starting at -1280", {-1280, 0, 3200, 1200}, {320, 600}, true, {32767, 32767}},
    {"truncated, not rounded", {0, 0, 1366, 768}, {100, 0}, true, {4797, 0}},
    {"negative top edge", {0, -600, 800, 1200}, {0, -600}, true, {0, 0}},
    {"zero width", {0, 0, 0, 1080}, {10, 10}, false, {-1, -1}},
    {"zero height", {0, 0, 1920, 0}, {10, 10}, false, {-1, -1}},
    {"zero-size desktop", {0, 0, 0, 0}, {0, 0}, false, {-1, -1}},
};

TEST(DragPressInput, NormalisesAgainstTheVirtualDesktop) {
    for (const NormaliseCase& c : kCases) {
        // Rows that fail expect -1 back, which shows that a refused conversion leaves the output
        // unwritten.
        POINT normalised{-1, -1};
        EXPECT_EQ(c.aimed, normaliseToVirtualDesktop(c.point, c.desktop, normalised)) << c.name;
        EXPECT_EQ(c.expected.x, normalised.x) << c.name;
        EXPECT_EQ(c.expected.y, normalised.y) << c.name;
    }
}

TEST(DragPressInput, MoveThenReleaseThenPress) {
    const auto records = dragPressRecords({640, 512}, {32767, 32767}, 0xFEED);
    const DWORD flags[] = {0xC001, 0xC004, 0xC002};
    // The move takes the normalised point, while the release and the press carry the first
    // argument as given.
    const POINT at[] = {{32767, 32767}, {640, 512}, {640, 512}};
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(static_cast<DWORD>(INPUT_MOUSE), records[i].type) << i;
        EXPECT_EQ(flags[i], records[i].mi.dwFlags) << i;
        EXPECT_EQ(at[i].x, records[i].mi.dx) << i;
        EXPECT_EQ(at[i].y, records[i].mi.dy) << i;
        EXPECT_EQ(0u, records[i].mi.mouseData) << i;
        EXPECT_EQ(0u, records[i].mi.time) << i;
        EXPECT_EQ(0xFEEDu, records[i].mi.dwExtraInfo) << i;
    }
    // INPUT is 40 bytes in a 64-bit build, so this check fails in a 32-bit one.
    EXPECT_EQ(40u, sizeof(INPUT));
}

TEST(DragPressInput, ReadsTheVirtualDesktopOfThisDisplay) {
    const VirtualDesktop desktop = readVirtualDesktop();
    EXPECT_GT(desktop.width, 0);
    EXPECT_GT(desktop.height, 0);
}

} // namespace
