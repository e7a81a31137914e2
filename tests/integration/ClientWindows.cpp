/*
 * Finds windows of this process by class name, polls their OLE drop registration, and ends a
 * relayed drag with real keyboard and mouse input. The waits sample the state repeatedly until it
 * fits or the time-out passes. Ending a drag needs both doubles: the engine shows when the press
 * has been made, the peer receives the closing message.
 */
#include "integration/ClientWindows.h"

#include <string>
#include <thread>

#include "host/DesktopInput.h"
#include "host/PollUntil.h"

namespace integration {
namespace {

using namespace std::chrono_literals;

BOOL CALLBACK collectProxy(HWND window, LPARAM data) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    // EnumWindows walks the top-level windows of the whole desktop, so another process's window of
    // the same class must be left out.
    if (process == GetCurrentProcessId() && std::wstring(name) == L"TslDnDSourceProxy")
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
    return TRUE;
}

} // namespace

std::vector<HWND> sourceProxyWindows() {
    std::vector<HWND> windows;
    EnumWindows(&collectProxy, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

HWND waitForSourceProxyWindow(std::chrono::milliseconds timeout) {
    HWND found = nullptr;
    host::pollUntil(
        [&] {
            const auto windows = sourceProxyWindows();
            found = windows.empty() ? nullptr : windows.front();
            return found != nullptr;
        },
        timeout);
    return found;
}

bool isDropTarget(HWND window) {
    // RegisterDragDrop keeps the target in this window property until RevokeDragDrop.
    return GetPropW(window, L"OleDropTargetInterface") != nullptr;
}

bool waitForDropTarget(HWND window, bool registered, std::chrono::milliseconds timeout) {
    return host::pollUntil([&] { return isDropTarget(window) == registered; }, timeout);
}

std::optional<host::PeerMessage> endRelayedDrag(host::EngineDouble& engine, host::ServerPeer& peer,
                                                size_t from) {
    const auto synthesised = [&] {
        // Starting at `from` keeps an earlier drag's reset of the setting from counting.
        for (const auto& s : engine.settings(from))
            if (s.infoClass == host::kClassIgnoreSimulatedMouse && s.value == 0) return true;
        return false;
    };
    if (!host::pollUntil(synthesised, 5s)) return std::nullopt;
    host::keyboardKey(VK_ESCAPE, true); // queued after the synthesised press; held until the drag ends
    auto complete = peer.waitFor(host::kDragComplete, 10s);
    // Key and button are let go even when no DragComplete came, so neither stays down for later
    // tests.
    host::keyboardKey(VK_ESCAPE, false);
    host::mouseButton(false);
    return complete;
}

} // namespace integration
