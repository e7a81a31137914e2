#pragma once
// Wine's own file manager as the local drag source: a folder view in another process, whose items the
// tests find by name and drag with synthesised input.
#include <windows.h>

#include <optional>
#include <string>

namespace client_tests {

class FileManager {
public:
    // Opens a view of the folder; `open()` says whether its list of items appeared.
    explicit FileManager(const std::wstring& folder);
    ~FileManager();
    FileManager(const FileManager&) = delete;
    FileManager& operator=(const FileManager&) = delete;

    bool open() const { return list != nullptr; }
    // The screen point at the middle of the item's label, once the view lists it.
    std::optional<POINT> itemLabel(const std::wstring& name) const;

private:
    PROCESS_INFORMATION process{};
    HWND frame = nullptr;
    HWND list = nullptr;
};

// Drags from `from` to `to` as a hand does: press, three small moves past the drag threshold, five steps
// onto the target; the release is the caller's, once the target is ready.
void startDrag(POINT from, POINT to);

} // namespace client_tests
