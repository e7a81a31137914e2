/*
 * Places, shows and hides the source-proxy window, and offers small helpers for mouse messages and
 * for tracing rectangles, window sets and the cursor. For a relayed drag, showWindow comes first,
 * then SetWindowToCursor puts the client area's centre under the cursor and confines the cursor
 * there, so that a synthesised press lands in the window. The confinement stays in force after the
 * call, and the caller has to release it. Failures surface in two ways, as a false result or as
 * std::runtime_error, and callers must be ready for both.
 */
#include "client/WindowUtilities.h"

#include <locale>
#include <sstream>
#include <stdexcept>

#include "diagnostics/Trace.h"

namespace {

constexpr auto& File = TraceFileId::WindowUtilities;
constexpr UINT PlaceAndShow = SWP_NOSIZE | SWP_SHOWWINDOW;             // 0x41
constexpr UINT ShowInPlace = SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW; // 0x43

// Keeps the bit pattern of a negative coordinate: -10 becomes 0xFFFFFFF6, whose low 16 bits are
// still -10 as a signed word.
uint32_t bits(LONG value) {
    return static_cast<uint32_t>(value);
}

// Asked before a rectangle is traced, so that its text is not built when nobody records it.
bool rectTraceEnabled() {
    return TraceSiteEnabled(KVT_ENTRYEXIT, TraceLevelDetail);
}

} // namespace

namespace DnDUtils {

// Works out where the window must lie for its client area to be centred on the point; it moves
// nothing. With a 100 by 100 client area in a window 130 high, the point (500, 300) gives left
// 450, right 550, bottom 350 and top 300 - 50 - 30 = 220. The whole non-client height is counted
// above the client area, as for a caption, and side borders are not counted. Halves round down, so
// an odd client width of 101 gives a rectangle 100 wide.
RECT wndRectWithClientCenterPt(HWND window, POINT point) {
    RECT windowRect{};
    const BOOL haveWindowRect = GetWindowRect(window, &windowRect);
    DND_TRACE(KVT_INFO, TraceLevelNormal, File, 12, traceMessageValues, "wndRectWithClientCenterPt",
              bits(windowRect.left), bits(windowRect.top), bits(windowRect.right), bits(windowRect.bottom));
    if (!haveWindowRect) {
        // Read before tracing, which may make calls that change the last error.
        const DWORD error = GetLastError();
        DND_TRACE(KVT_ERROR, TraceLevelNormal, File, 13, traceMessage_su,
                  "DnDUtils::wndRectWithClientCenterPt", error);
        throw std::runtime_error("SetWindowToPoint: GetWindowRect failed.");
    }
    RECT clientRect{};
    if (!GetClientRect(window, &clientRect))
        throw std::runtime_error("SetWindowToPoint: GetClientRect failed.");
    const LONG clientWidth = clientRect.right - clientRect.left;
    const LONG clientHeight = clientRect.bottom - clientRect.top;
    const LONG halfWidth = clientWidth / 2;
    const LONG halfHeight = clientHeight / 2;
    const LONG nonClientHeight = (windowRect.bottom - windowRect.top) - clientHeight;
    RECT result{};
    result.left = point.x - halfWidth;
    result.right = point.x + halfWidth;
    result.bottom = point.y + halfHeight;
    result.top = point.y - halfHeight - nonClientHeight;
    return result;
}

bool SetWindowToPoint(HWND window, POINT topLeft, SIZE size) {
    // SWP_NOSIZE makes Windows ignore the size passed here: the window moves and becomes topmost
    // but keeps its own dimensions.
    if (!SetWindowPos(window, HWND_TOPMOST, topLeft.x, topLeft.y, size.cx, size.cy, PlaceAndShow)) {
        const DWORD error = GetLastError();
        DND_TRACE(KVT_ERROR, TraceLevelNormal, File, 14, traceMessage_su, "DnDUtils::SetWindowToPoint",
                  error);
        return false;
    }
    TraceClientRect(window);
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 15, traceMessageValues, "SetWindowToPoint",
              bits(topLeft.x), bits(topLeft.y));
    return true;
}

} // namespace DnDUtils

bool SetWindowToCursor(HWND window, POINT* cursor, RECT* clip) {
    // On failure `clip` is left untouched and the cursor is not confined.
    if (!GetCursorPos(cursor)) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, File, 10, traceMessage);
        return false;
    }
    DND_TRACE(KVT_INFO, TraceLevelNormal, File, 11, traceMessageValues, "SetWindowToCursor", bits(cursor->x),
              bits(cursor->y));
    *clip = DnDUtils::wndRectWithClientCenterPt(window, *cursor);
    // Confined before the move, so the cursor cannot leave the target area meanwhile. If the move
    // then fails, the confinement is still in force; simulateDrag lifts it through
    // abandonRelayedDrag.
    ClipCursor(clip);
    return DnDUtils::SetWindowToPoint(window, POINT{clip->left, clip->top},
                                      SIZE{clip->right - clip->left, clip->bottom - clip->top});
}

void showWindow(HWND window) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 20, traceMessage_s, "showWindow");
    const struct {
        HWND after;
        uint16_t failure;
    } steps[] = {{HWND_TOPMOST, 21}, {HWND_TOP, 22}};
    // Each step has its own trace number, which tells which of the two calls failed. The exception
    // reaches simulateDrag, which gives the drag up.
    for (const auto& step : steps) {
        if (!SetWindowPos(window, step.after, 0, 0, 0, 0, ShowInPlace)) {
            const DWORD error = GetLastError();
            DND_TRACE(KVT_ERROR, TraceLevelNormal, File, step.failure, traceMessage_su, "showWindow", error);
            throw std::runtime_error("showWindow: SetWindowPos failed.");
        }
    }
    ShowWindow(window, SW_SHOW);
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 23, traceMessage_s, "showWindow");
}

void hideWindow(HWND window) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 24, traceMessage_s, "hideWindow");
    // HWND_BOTTOM also takes away the topmost status that showWindow gave. ShowInPlace would make
    // a hidden window visible for a moment, so abandonRelayedDrag checks visibility before it
    // calls this.
    SetWindowPos(window, HWND_BOTTOM, 0, 0, 0, 0, ShowInPlace);
    ShowWindow(window, SW_HIDE);
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 25, traceMessage_s, "hideWindow");
}

POINT clientRectCenter(HWND window) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 18, traceMessage_s, "clientRectCenter");
    RECT client{};
    GetClientRect(window, &client);
    // Still in client coordinates: a 100 by 100 client area gives (50, 50), which becomes (500,
    // 300) on screen when its origin is at (450, 250).
    POINT centre{(client.left + client.right) / 2, (client.top + client.bottom) / 2};
    ClientToScreen(window, &centre);
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 19, traceMessageValues, "clientRectCenter",
              bits(centre.x), bits(centre.y));
    return centre;
}

void postMouseMove(HWND window, uint32_t keyState, POINT screenPoint) {
    // A post to no window would land in the calling thread's own queue: a drop target without a session
    // window, or a point where no window answers.
    if (window == nullptr) return;
    POINT client = screenPoint;
    ScreenToClient(window, &client);
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 26, traceMessageValues, "postMouseMove", window,
              bits(client.x), bits(client.y));
    // MAKELPARAM packing: each coordinate in 16 bits, zero-extended, never sign-extended to 64 bits.
    const uint32_t packed = ((bits(client.y) & 0xFFFFu) << 16) | (bits(client.x) & 0xFFFFu);
    // A client point of (-5, 20) is packed as 0x0014FFFB, and a receiver that reads signed words
    // gets -5 and 20 back.
    PostMessageW(window, WM_MOUSEMOVE, keyState, static_cast<LPARAM>(packed));
}

void traceWindowRect(HWND window) {
    // Zeroed first, so a failed query is traced as an all-zero rectangle.
    RECT rect{};
    GetWindowRect(window, &rect);
    if (rectTraceEnabled()) {
        DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 16, traceMessage_sw, "traceWindowRect",
                  toString(rect).c_str());
    }
}

void TraceClientRect(HWND window) {
    RECT rect{};
    GetClientRect(window, &rect);
    if (rectTraceEnabled()) {
        DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 17, traceMessage_sw, "TraceClientRect",
                  toString(rect).c_str());
    }
}

void traceCursorPos() {
    POINT cursor{};
    if (GetCursorPos(&cursor)) {
        DND_TRACE(KVT_INFO, TraceLevelNormal, File, 27, traceMessage_uu, bits(cursor.x), bits(cursor.y));
    } else {
        DND_TRACE(KVT_INFO, TraceLevelNormal, File, 28, traceMessage);
    }
}

std::wstring toString(const RECT& rect) {
    std::wostringstream out;
    // The classic locale keeps digit grouping out of the numbers: 1920, never 1,920.
    out.imbue(std::locale::classic());
    out << L"left=" << rect.left << L",top=" << rect.top << L",right=" << rect.right << L",bottom="
        << rect.bottom << L".";
    return out.str();
}

std::wstring toString(const std::set<HWND>& windows) {
    std::wostringstream out;
    out.imbue(std::locale::classic());
    out << std::hex << std::showbase;
    // Handles come in the set's order, each followed by a comma, the last one too; an empty set
    // gives an empty string.
    for (HWND window : windows)
        out << static_cast<const void*>(window) << L",";
    return out.str();
}
