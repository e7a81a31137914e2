#pragma once
// The drag-and-drop client of a loaded module, seen from outside: its source-proxy windows in this
// process and the windows it has registered as OLE drop targets.
#include <windows.h>

#include <chrono>
#include <optional>
#include <vector>

#include "host/EngineDouble.h"
#include "host/ServerPeer.h"

namespace integration {

// The source-proxy windows of this process, visible or not.
std::vector<HWND> sourceProxyWindows();
// The one source-proxy window once it exists (null after the time-out).
HWND waitForSourceProxyWindow(std::chrono::milliseconds timeout);
// True while some thread of this process has the window registered with RegisterDragDrop.
bool isDropTarget(HWND window);
// Waits until the registration state of the window is `registered`.
bool waitForDropTarget(HWND window, bool registered, std::chrono::milliseconds timeout);

// A server DragStart becomes a real drag on the desktop once the client runs: waits until its press has
// been synthesised (setting 116 back off after request `from`), cancels the drag with the Escape key,
// releases the left button, and returns the DragComplete that ended it.
std::optional<host::PeerMessage> endRelayedDrag(host::EngineDouble& engine, host::ServerPeer& peer,
                                                size_t from);

} // namespace integration
