// The window utilities on real windows of the suite's desktop: placement arithmetic, topmost placement,
// showing and hiding, client centres, cursor confinement, posted mouse moves and the trace texts.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdexcept>
#include <string>

#include "client/WindowUtilities.h"
#include "support/TraceSink.h"
#include "support/TraceSiteCheck.h"

namespace client_tests {
namespace {

// The function-local static registers the class on the first call only, so repeated calls do not
// try to register the same name again. The registration result is dropped here: if it fails,
// CreateWindowExW fails on the unknown class and the TestWindow constructor throws.
const wchar_t* testWindowClass() {
    static const bool registered = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"VdtowWindowUtilitiesTest";
        return RegisterClassW(&windowClass) != 0;
    }();
    (void)registered;
    return L"VdtowWindowUtilitiesTest";
}

// A window of the test thread, destroyed with the object.
class TestWindow {
public:
    // The placement is the outer window rectangle given as edges, while CreateWindowExW takes a
    // width and a height: {20, 30, 121, 111} becomes a window of 101 x 81 at (20, 30). For a
    // framed style the client area is smaller than that.
    TestWindow(DWORD style, RECT placement, DWORD exStyle = 0) {
        window =
            CreateWindowExW(exStyle, testWindowClass(), L"window utilities", style, placement.left,
                            placement.top, placement.right - placement.left, placement.bottom - placement.top,
                            nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        // A constructor that throws never gets its destructor run, so DestroyWindow is not called
        // with a null handle.
        if (window == nullptr) throw std::runtime_error("CreateWindowExW failed");
    }
    // Windows lets only the creating thread destroy a window, so the object has to end on the
    // thread that made it.
    ~TestWindow() { DestroyWindow(window); }
    // A copy would destroy the same handle a second time.
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    HWND get() const { return window; }

private:
    HWND window;
};

// The cursor free again, whatever a test confined it to.
struct CursorRelease {
    // A null rectangle lifts the confinement. Being in a destructor, this also runs when a failed
    // ASSERT returns from the test early, so later tests do not inherit a confined cursor.
    ~CursorRelease() { ClipCursor(nullptr); }
};

// The handle is copied out before the local window is destroyed, so the caller gets a non-null
// handle whose window no longer exists. Calls on it fail with ERROR_INVALID_WINDOW_HANDLE, which
// the failure tests expect in the traces.
HWND deadWindow() {
    TestWindow gone(WS_POPUP, RECT{0, 0, 10, 10});
    return gone.get();
}

// The read is not checked: on failure the caller gets the zeroed rectangle, which then fails the
// comparison with the placement it expects.
RECT rectOf(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

// RECT is a plain C structure without an equality operator, so the edges are compared one by one.
bool sameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(WndRectWithClientCenterPt, CentresTheClientArea) {
    const struct {
        const char* what;
        DWORD style;
        RECT placement;
    } rows[] = {
        {"frameless 100 x 100", WS_POPUP, RECT{0, 0, 100, 100}},
        {"frameless 101 x 81", WS_POPUP, RECT{20, 30, 121, 111}},
        {"with a frame and a caption", WS_OVERLAPPEDWINDOW, RECT{50, 50, 350, 250}},
    };
    const POINT point{400, 300};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TestWindow window(row.style, row.placement);
        RECT windowRect{}, clientRect{};
        GetWindowRect(window.get(), &windowRect);
        GetClientRect(window.get(), &clientRect);
        // A client rectangle starts at (0, 0), so its right and bottom are its width and height.
        // The halves are truncated: 101 x 81 gives 50 and 40, and around (400, 300) the expected
        // result is 350, 260, 450, 340.
        const LONG halfWidth = clientRect.right / 2, halfHeight = clientRect.bottom / 2;
        // Caption, top frame and bottom frame together, taken from the real window because their
        // sizes depend on the desktop's settings.
        const LONG nonClient = (windowRect.bottom - windowRect.top) - clientRect.bottom;
        // Without this check a window that came up with no frame would let the expectation on the
        // top edge pass without testing anything.
        if (row.style == WS_OVERLAPPEDWINDOW) {
            EXPECT_GT(nonClient, 0) << "a caption and a frame";
        }
        const RECT result = DnDUtils::wndRectWithClientCenterPt(window.get(), point);
        EXPECT_EQ(result.left, point.x - halfWidth) << "the left edge is not moved for a frame";
        EXPECT_EQ(result.right, point.x + halfWidth);
        EXPECT_EQ(result.bottom, point.y + halfHeight);
        // The whole non-client height goes above the client half, the bottom frame's share
        // included, and the bottom edge gets none of it. For a frameless window the term is zero.
        EXPECT_EQ(result.top, point.y - halfHeight - nonClient) << "raised by the non-client height";
    }
    // The same rule against literal numbers, so that an error in the formulas above cannot hide
    // one in the function: 400 ± 50 and 300 ± 50.
    TestWindow frameless(WS_POPUP, RECT{0, 0, 100, 100});
    const RECT square = DnDUtils::wndRectWithClientCenterPt(frameless.get(), POINT{400, 300});
    EXPECT_TRUE(sameRect(square, RECT{350, 250, 450, 350}));
    // Both sides use the truncated half, so the result spans 350 to 450 and is one pixel narrower
    // than the window.
    TestWindow odd(WS_POPUP, RECT{0, 0, 101, 100});
    const RECT oddRect = DnDUtils::wndRectWithClientCenterPt(odd.get(), POINT{400, 300});
    EXPECT_EQ(oddRect.left, 350) << "a width of 101 has a half width of 50";
    EXPECT_EQ(oddRect.right, 450);
}

TEST(WndRectWithClientCenterPt, WindowGoneRaises) {
    // The sink has to exist before the call whose trace lines it is to collect.
    TraceSink sink;
    try {
        DnDUtils::wndRectWithClientCenterPt(deadWindow(), POINT{1, 1});
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "SetWindowToPoint: GetWindowRect failed.");
    }
    // The line for the rectangle read is recorded even though the read failed, next to the error
    // line. Argument 0 is the function's name, so the rectangle starts at argument 1.
    const auto read = sink.find(TraceFileId::WindowUtilities, 12);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].u32(1), 0u) << "the rectangle stays zeroed";
    const auto failed = sink.find(TraceFileId::WindowUtilities, 13);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].str(0), "DnDUtils::wndRectWithClientCenterPt");
    EXPECT_EQ(failed[0].u32(1), static_cast<uint32_t>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(SetWindowToPoint, PlacesTopmostAndShowsWithoutResizing) {
    TraceSink sink;
    TestWindow window(WS_POPUP, RECT{0, 0, 100, 100});
    // The size passed, 5 x 5, differs from the window's 100 x 100 on purpose: the right edge at
    // 210 + 100 = 310 shows that the argument does not resize the window.
    ASSERT_TRUE(DnDUtils::SetWindowToPoint(window.get(), POINT{210, 220}, SIZE{5, 5}));
    EXPECT_TRUE(sameRect(rectOf(window.get()), RECT{210, 220, 310, 320}));
    EXPECT_TRUE(IsWindowVisible(window.get()));
    EXPECT_NE(GetWindowLongW(window.get(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    const auto placed = sink.find(TraceFileId::WindowUtilities, 15);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].u32(1), 210u);
    EXPECT_EQ(placed[0].u32(2), 220u);
    const auto client = sink.find(TraceFileId::WindowUtilities, 17);
    ASSERT_EQ(client.size(), 1u);
    EXPECT_EQ(client[0].wstr(1), L"left=0,top=0,right=100,bottom=100.");

    // A dead window is reported by a false return here, where wndRectWithClientCenterPt raises an
    // exception.
    EXPECT_FALSE(DnDUtils::SetWindowToPoint(deadWindow(), POINT{0, 0}, SIZE{1, 1}));
    const auto failed = sink.find(TraceFileId::WindowUtilities, 14);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].str(0), "DnDUtils::SetWindowToPoint");
    EXPECT_EQ(failed[0].u32(1), static_cast<uint32_t>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(SetWindowToCursor, ConfinesTheCursorAndCentresTheWindowOnIt) {
    // Declared before the window, so it is destroyed after it, and the cursor is freed on early
    // returns too.
    CursorRelease release;
    TraceSink sink;
    TestWindow window(WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100});
    // The platform confines the cursor for the foreground window's thread, as the proxy window is then.
    SetForegroundWindow(window.get());
    ASSERT_EQ(GetForegroundWindow(), window.get());
    ASSERT_TRUE(SetCursorPos(500, 400));
    POINT cursor{};
    RECT clip{};
    ASSERT_TRUE(SetWindowToCursor(window.get(), &cursor, &clip));
    EXPECT_EQ(cursor.x, 500);
    EXPECT_EQ(cursor.y, 400);
    // Half of the 100 x 100 window on each side of (500, 400). The window has no frame, so its own
    // rectangle and the confinement are the same.
    EXPECT_TRUE(sameRect(clip, RECT{450, 350, 550, 450}));
    EXPECT_TRUE(sameRect(rectOf(window.get()), clip));
    RECT confined{};
    ASSERT_TRUE(GetClipCursor(&confined));
    EXPECT_TRUE(sameRect(confined, clip));
    // The target lies outside the confinement on both axes, so the cursor is expected to stop at
    // the nearest corner, (450, 350).
    SetCursorPos(10, 10);
    POINT now{};
    GetCursorPos(&now);
    EXPECT_EQ(now.x, 450) << "the cursor cannot leave the rectangle";
    EXPECT_EQ(now.y, 350);
    const auto read = sink.find(TraceFileId::WindowUtilities, 11);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].str(0), "SetWindowToCursor");
    EXPECT_EQ(read[0].u32(1), 500u);
    EXPECT_EQ(read[0].u32(2), 400u);
}

TEST(ShowWindow, ShowsTopmostAndHideTakesItAway) {
    TraceSink sink;
    TestWindow window(WS_POPUP, RECT{300, 300, 400, 400});
    // The style lacks WS_VISIBLE, so the window starts hidden and its visibility afterwards is the
    // work of showWindow.
    ASSERT_FALSE(IsWindowVisible(window.get()));
    showWindow(window.get());
    EXPECT_TRUE(IsWindowVisible(window.get()));
    EXPECT_NE(GetWindowLongW(window.get(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    hideWindow(window.get());
    EXPECT_FALSE(IsWindowVisible(window.get()));
    // One show and one hide leave one line each: 20 and 23 are the entry and exit of showWindow,
    // 24 and 25 those of hideWindow.
    for (uint16_t number : {20, 23, 24, 25})
        EXPECT_EQ(sink.find(TraceFileId::WindowUtilities, number).size(), 1u) << number;

    EXPECT_THROW(showWindow(deadWindow()), std::runtime_error);
    const auto failed = sink.find(TraceFileId::WindowUtilities, 21);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].str(0), "showWindow");
    EXPECT_EQ(failed[0].u32(1), static_cast<uint32_t>(ERROR_INVALID_WINDOW_HANDLE));
    hideWindow(deadWindow()); // raises nothing
}

TEST(ClientRectCenter, InScreenCoordinates) {
    TraceSink sink;
    TestWindow popup(WS_POPUP, RECT{200, 150, 300, 231});
    // The client area is 100 x 81, with halves 50 and 40 after truncation, so the centre is 200 +
    // 50 = 250 and 150 + 40 = 190.
    const POINT centre = clientRectCenter(popup.get());
    EXPECT_EQ(centre.x, 250);
    EXPECT_EQ(centre.y, 190);
    const auto traced = sink.find(TraceFileId::WindowUtilities, 19);
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].u32(1), 250u);
    EXPECT_EQ(traced[0].u32(2), 190u);

    TestWindow framed(WS_OVERLAPPEDWINDOW, RECT{100, 100, 400, 300});
    RECT client{};
    GetClientRect(framed.get(), &client);
    // The framed window's client size varies with the desktop's settings, so the expected point is
    // computed: halved in client coordinates first, then moved to the screen.
    POINT expected{client.right / 2, client.bottom / 2};
    ClientToScreen(framed.get(), &expected);
    const POINT framedCentre = clientRectCenter(framed.get());
    EXPECT_EQ(framedCentre.x, expected.x);
    EXPECT_EQ(framedCentre.y, expected.y);
}

TEST(PostMouseMove, PostsClientCoordinatesPackedIn16Bits) {
    TraceSink sink;
    TestWindow window(WS_POPUP, RECT{100, 100, 200, 200});
    // The x offset goes into the low word and y into the high word: (130, 140) is (30, 40) from
    // the client origin, or 0x1E and 0x28. An offset of -1 fills its word with 0xFFFF.
    const struct {
        POINT screen;
        LPARAM expected;
    } rows[] = {
        {POINT{130, 140}, static_cast<LPARAM>(0x0028001E)},
        {POINT{99, 99}, static_cast<LPARAM>(0xFFFFFFFFu)}, // one pixel left of and above the client area
        {POINT{100, 100}, 0},
    };
    for (const auto& row : rows) {
        postMouseMove(window.get(), MK_LBUTTON | MK_SHIFT, row.screen);
        MSG message{};
        // The window belongs to this thread, so the posted message is already in its queue and no
        // wait is needed. Removing it keeps the next row from reading this row's message.
        ASSERT_TRUE(PeekMessageW(&message, window.get(), WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE));
        EXPECT_EQ(message.wParam, static_cast<WPARAM>(MK_LBUTTON | MK_SHIFT));
        EXPECT_EQ(message.lParam, row.expected) << "zero-extended, not a negative 64-bit value";
    }
    const auto traced = sink.find(TraceFileId::WindowUtilities, 26);
    ASSERT_EQ(traced.size(), 3u);
    EXPECT_EQ(traced[0].u64(1), reinterpret_cast<uint64_t>(window.get()));
    EXPECT_EQ(traced[0].u32(2), 30u);
    EXPECT_EQ(traced[0].u32(3), 40u);
    // The trace carries the client coordinate as a full 32-bit -1, not as the 16-bit word packed
    // into the message.
    EXPECT_EQ(traced[1].u32(2), 0xFFFFFFFFu);
}

TEST(TraceLines, CursorAndRectangles) {
    TestWindow window(WS_POPUP, RECT{10, 20, 110, 120});
    ASSERT_TRUE(SetCursorPos(321, 123));
    {
        TraceSink sink;
        traceCursorPos();
        traceWindowRect(window.get());
        TraceClientRect(window.get());
        const auto cursor = sink.find(TraceFileId::WindowUtilities, 27);
        ASSERT_EQ(cursor.size(), 1u);
        // The cursor line has no function name in front, so its coordinates start at argument 0.
        EXPECT_EQ(cursor[0].u32(0), 321u);
        EXPECT_EQ(cursor[0].u32(1), 123u);
        const auto windowRect = sink.find(TraceFileId::WindowUtilities, 16);
        ASSERT_EQ(windowRect.size(), 1u);
        EXPECT_EQ(windowRect[0].str(0), "traceWindowRect");
        EXPECT_EQ(windowRect[0].wstr(1), L"left=10,top=20,right=110,bottom=120.");
    }
    {
        // Without entry and exit lines at level 12, the texts are not even built.
        TraceSink sink(KVT_INFO | KVT_ERROR, TraceLevelNormal);
        // The same two calls that were recorded above; only the sink's flags and level differ.
        traceWindowRect(window.get());
        TraceClientRect(window.get());
        EXPECT_TRUE(sink.find(TraceFileId::WindowUtilities, 16).empty());
        EXPECT_TRUE(sink.find(TraceFileId::WindowUtilities, 17).empty());
    }
}

TEST(ToString, RectanglesAndWindowSets) {
    EXPECT_EQ(toString(RECT{0, 0, 0, 0}), L"left=0,top=0,right=0,bottom=0.");
    EXPECT_EQ(toString(RECT{0, 0, 100, 100}), L"left=0,top=0,right=100,bottom=100.");
    EXPECT_EQ(toString(RECT{-5, -6, 7, 8}), L"left=-5,top=-6,right=7,bottom=8.");
    // The set orders the handles by value, so 0x2a comes before 0x10bc. A comma follows every
    // handle, the last one included, and an empty set gives an empty text.
    const std::set<HWND> windows = {reinterpret_cast<HWND>(0x2a), reinterpret_cast<HWND>(0x10bc)};
    EXPECT_EQ(toString(windows), L"0x2a,0x10bc,");
    EXPECT_EQ(toString(std::set<HWND>{}), L"");
}

TEST(WindowUtilitiesTraces, EachSiteHasItsFlagLevelAndName) {
    CursorRelease release;
    TestWindow window(WS_POPUP, RECT{10, 20, 110, 120});
    const HWND gone = deadWindow();
    const auto& file = TraceFileId::WindowUtilities;
    // The confinement is lifted within the trigger itself, so the triggers that run later start
    // with a free cursor.
    auto toCursor = [&] {
        POINT cursor{};
        RECT clip{};
        SetWindowToCursor(window.get(), &cursor, &clip);
        ClipCursor(nullptr);
    };
    auto centred = [&] { DnDUtils::wndRectWithClientCenterPt(window.get(), POINT{300, 300}); };
    auto centredGone = [&] {
        // The exception is caught inside the trigger, so the loop over the sites goes on, and a
        // call that raises nothing still counts as a failure.
        EXPECT_THROW(DnDUtils::wndRectWithClientCenterPt(gone, POINT{1, 1}), std::runtime_error);
    };
    auto placed = [&] { DnDUtils::SetWindowToPoint(window.get(), POINT{30, 40}, SIZE{100, 100}); };
    auto placedGone = [&] { DnDUtils::SetWindowToPoint(gone, POINT{30, 40}, SIZE{100, 100}); };
    auto centre = [&] { clientRectCenter(window.get()); };
    auto shown = [&] { showWindow(window.get()); };
    auto shownGone = [&] { EXPECT_THROW(showWindow(gone), std::runtime_error); };
    auto hidden = [&] { hideWindow(window.get()); };
    // The loop drains the posted move, so the trigger leaves none in the queue however often it
    // runs.
    auto moved = [&] {
        postMouseMove(window.get(), MK_LBUTTON, POINT{50, 60});
        MSG message{};
        while (PeekMessageW(&message, window.get(), WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE)) {
        }
    };
    // After the file come the site number, flag, level, function name, argument count and trigger.
    // The count includes the name: 4 for postMouseMove is the name, the window, x and y. The
    // cursor position line has no name, hence the null and a count of 2. Failure sites 13 and 14
    // carry the name with its DnDUtils qualifier, while 12 and 15 carry it bare. Several rows
    // share a trigger, so each trigger must be repeatable.
    const TraceSite sites[] = {
        {"cursor read", file, 11, KVT_INFO, 9, "SetWindowToCursor", 3, toCursor},
        {"window rectangle read", file, 12, KVT_INFO, 9, "wndRectWithClientCenterPt", 5, centred},
        {"window rectangle failed", file, 13, KVT_ERROR, 9, "DnDUtils::wndRectWithClientCenterPt", 2,
         centredGone},
        {"placing failed", file, 14, KVT_ERROR, 9, "DnDUtils::SetWindowToPoint", 2, placedGone},
        {"placed", file, 15, KVT_ENTRYEXIT, 12, "SetWindowToPoint", 3, placed},
        {"window rectangle text", file, 16, KVT_ENTRYEXIT, 12, "traceWindowRect", 2,
         [&] { traceWindowRect(window.get()); }},
        {"client rectangle text", file, 17, KVT_ENTRYEXIT, 12, "TraceClientRect", 2,
         [&] { TraceClientRect(window.get()); }},
        {"centre entry", file, 18, KVT_ENTRYEXIT, 12, "clientRectCenter", 1, centre},
        {"centre computed", file, 19, KVT_ENTRYEXIT, 12, "clientRectCenter", 3, centre},
        {"show entry", file, 20, KVT_ENTRYEXIT, 12, "showWindow", 1, shown},
        {"first placing failed", file, 21, KVT_ERROR, 9, "showWindow", 2, shownGone},
        {"show exit", file, 23, KVT_ENTRYEXIT, 12, "showWindow", 1, shown},
        {"hide entry", file, 24, KVT_ENTRYEXIT, 12, "hideWindow", 1, hidden},
        {"hide exit", file, 25, KVT_ENTRYEXIT, 12, "hideWindow", 1, hidden},
        {"mouse move posted", file, 26, KVT_ENTRYEXIT, 12, "postMouseMove", 4, moved},
        {"cursor position", file, 27, KVT_INFO, 9, nullptr, 2, [] { traceCursorPos(); }},
    };
    for (const TraceSite& site : sites)
        expectTraceSite(site);
}

} // namespace
} // namespace client_tests
