#pragma once
// Wine's file manager as the local application of a drag into the session: a folder view in a process
// of its own, whose items the test drags with synthesised mouse input.
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

namespace host {

class ExplorerFolder {
public:
    // Opens a view of the folder and waits (bounded) until its list shows `expectItem`.
    ExplorerFolder(const std::wstring& folder, const std::wstring& expectItem);
    ~ExplorerFolder();
    ExplorerFolder(const ExplorerFolder&) = delete;
    ExplorerFolder& operator=(const ExplorerFolder&) = delete;

    bool ready() const { return list_ != nullptr; }
    HWND window() const { return top_; }
    // A screen point on the item's label, or nothing when the list has no such item.
    std::optional<POINT> itemPoint(const std::wstring& name) const;

private:
    PROCESS_INFORMATION process_{};
    HWND top_ = nullptr;
    HWND list_ = nullptr;
};

// Synthesised mouse input through SendInput, which always drives the OLE drag loop.
void mouseMoveTo(POINT point);
// Moves until the cursor is at the point (the move is asynchronous); false after the time-out.
bool cursorTo(POINT point, std::chrono::milliseconds timeout);
void mouseButton(bool down);
void keyboardKey(WORD virtualKey, bool down);
// Presses at `from`, moves past the drag threshold and on to `to` in steps, holds there for `hold` (so that
// the target sees a few DragOver calls) and releases.
void dragWithMouse(POINT from, POINT to, std::chrono::milliseconds hold);

} // namespace host
