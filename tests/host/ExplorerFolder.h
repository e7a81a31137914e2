#pragma once
// Wine's file manager as the local application of a drag into the session: a folder view in a process
// of its own, whose items the test drags with synthesised mouse input.
#include <windows.h>

#include <optional>
#include <string>

#include "host/DesktopInput.h"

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

} // namespace host
