#include "host/RelayedDrag.h"

#include <cstdlib>

#include "host/DesktopInput.h"
#include "host/EngineRecords.h"

namespace host {
namespace {

using namespace std::chrono_literals;

POINT windowCentre(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

} // namespace

std::string carryRelayedDrag(EngineDouble& engine, const RelayedDragScript& script) {
    if (!cursorTo(script.start, 5s))
        return "the cursor did not reach the drag's start " + describePoint(script.start);
    const POINT before = cursorPosition();
    if (before.x != script.start.x || before.y != script.start.y)
        return "the cursor went back to " + describePoint(before) + " before the press";
    const size_t mark = engine.requests().size();
    script.startDrag();
    const int pressed = engine.waitForRequest(
        mark,
        [](const EngineRequest& r) {
            return r.isSet && r.infoClass == kClassIgnoreSimulatedMouse && r.block.size() >= 4 &&
                   r.block[0] == 0;
        },
        5s);
    if (pressed < 0) return "no press was synthesised";
    const DWORD thread = GetWindowThreadProcessId(script.proxy, nullptr);
    if (!waitForDragLoop(thread, 5s)) return "the synthesised press started no drag loop";
    // The client centres its window on the cursor as it finds it, and presses there.
    const POINT pressedAt = windowCentre(script.proxy);
    if (std::abs(pressedAt.x - script.start.x) > 1 || std::abs(pressedAt.y - script.start.y) > 1)
        return "the cursor went back to " + describePoint(pressedAt) + " before the press";
    if (script.whileDragging) script.whileDragging();
    return dropOnto(script.start, script.to, *script.target, script.proxy, script.timeout);
}

} // namespace host
