#pragma once
// The client's own drag of a server's drag start, driven from outside as the user would: the client shows
// its source-proxy window under the cursor, synthesises a press there and runs DoDragDrop on that window's
// thread; the user carries the drag onto a local application and lets go there.
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

#include "host/DragSteps.h"
#include "host/EngineDouble.h"

namespace host {

struct RelayedDragScript {
    HWND proxy = nullptr; // the client's source-proxy window
    POINT start{};        // where the drag leaves the session: the cursor is put there first
    // Makes the server start its drag: the engine's mouse leave, or the server's drag start itself.
    std::function<void()> startDrag;
    // Runs once the drag loop runs, before the drag moves.
    std::function<void()> whileDragging;
    POINT to{};                       // where it is let go of
    DropTargetView* target = nullptr; // the local application's drop target there
    std::chrono::milliseconds timeout{30000};
};

// Puts the cursor on the start and checks it is still there, starts the drag, waits for the press that
// the client synthesises (engine setting 116 back off) and for its drag loop, checks that the press came
// where the cursor was put, then carries the drag onto the target and releases it there (releaseOver,
// with the source-proxy window given the foreground back). Empty once released; else the step that
// failed, with what it saw. Whoever calls it waits for the drag's end (the server's DragComplete).
std::string carryRelayedDrag(EngineDouble& engine, const RelayedDragScript& script);

} // namespace host
