/*
 * Starts a file manager process on a folder and finds item positions in its list view. The
 * constructor polls for up to 15 seconds until the window, its list and the expected item are all
 * there; until then list_ stays null and itemPoint answers nothing. Item queries go through memory
 * allocated in the other process, because these list-view messages carry pointers that the
 * receiver dereferences. The destructor asks the window to close and ends the process if it
 * lingers.
 */
#include "host/ExplorerFolder.h"

#include <commctrl.h>

#include <chrono>
#include <thread>
#include <vector>

#include "host/KeptProcessIds.h"
#include "host/ProcessStart.h"

namespace host {
namespace {

using namespace std::chrono_literals;

// Carries the wanted process id into the EnumWindows callback and the matching window back out.
struct FindTop {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK findTopWindow(HWND window, LPARAM data) {
    auto* find = reinterpret_cast<FindTop*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (owner == find->processId && std::wstring(name) == L"ExplorerWClass" && IsWindowVisible(window)) {
        find->found = window;
        // Stops the enumeration at the first match.
        return FALSE;
    }
    return TRUE;
}

// Memory inside the file manager's process, for list-view messages that carry pointers.
class RemoteBlock {
public:
    // The process handle is borrowed and must outlive the block. A failed allocation leaves the
    // address null.
    RemoteBlock(HANDLE process, size_t size) : process(process) {
        address = VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
    ~RemoteBlock() {
        if (address) VirtualFreeEx(process, address, 0, MEM_RELEASE);
    }
    RemoteBlock(const RemoteBlock&) = delete;
    RemoteBlock& operator=(const RemoteBlock&) = delete;
    bool write(const void* data, size_t size, size_t offset = 0) {
        return WriteProcessMemory(process, static_cast<char*>(address) + offset, data, size, nullptr);
    }
    bool read(void* data, size_t size) { return ReadProcessMemory(process, address, data, size, nullptr); }
    void* get() const { return address; }

private:
    HANDLE process;
    void* address = nullptr;
};

// Lays out one remote block as the LVFINDINFOW followed by the name with its terminator: "a.txt"
// takes 12 bytes of text behind the structure. Gives the item's index, or -1 when there is no
// match or the memory can't be set up.
int findItem(HANDLE process, HWND list, const std::wstring& name) {
    const size_t textBytes = (name.size() + 1) * sizeof(wchar_t);
    RemoteBlock block(process, sizeof(LVFINDINFOW) + textBytes);
    if (!block.get()) return -1;
    LVFINDINFOW find{};
    find.flags = LVFI_STRING;
    // An address in the other process, valid only there, pointing just past the structure.
    find.psz = reinterpret_cast<LPCWSTR>(static_cast<char*>(block.get()) + sizeof(LVFINDINFOW));
    if (!block.write(&find, sizeof(find)) || !block.write(name.c_str(), textBytes, sizeof(LVFINDINFOW)))
        return -1;
    // Starting from -1 searches the list from its beginning.
    return static_cast<int>(
        SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(block.get())));
}

} // namespace

ExplorerFolder::ExplorerFolder(const std::wstring& folder, const std::wstring& expectItem) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (!startProgram(L"explorer.exe /root," + folder, false, startup, process_)) return;
    keepProcessId(process_.hProcess);
    WaitForInputIdle(process_.hProcess, 10000);
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        FindTop find{process_.dwProcessId, nullptr};
        EnumWindows(&findTopWindow, reinterpret_cast<LPARAM>(&find));
        if (find.found) {
            // Kept even while the list isn't ready, so the destructor can close the window after a
            // timeout.
            top_ = find.found;
            HWND list = FindWindowExW(top_, nullptr, L"ExplorerBrowserControl", nullptr);
            if (list) list = FindWindowExW(list, nullptr, L"SHELLDLL_DefView", nullptr);
            if (list) list = FindWindowExW(list, nullptr, L"SysListView32", nullptr);
            // The list can exist before it is filled, so the wait is for the item and not just for
            // the control.
            if (list && findItem(process_.hProcess, list, expectItem) >= 0) {
                list_ = list;
                return;
            }
        }
        std::this_thread::sleep_for(50ms); // polling another process's window: nothing to wait on
    }
}

ExplorerFolder::~ExplorerFolder() {
    if (process_.hProcess) {
        if (top_) PostMessageW(top_, WM_CLOSE, 0, 0);
        // Gives the window three seconds to close by itself before the process is ended.
        if (WaitForSingleObject(process_.hProcess, 3000) != WAIT_OBJECT_0)
            TerminateProcess(process_.hProcess, 1);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
}

std::optional<POINT> ExplorerFolder::itemPoint(const std::wstring& name) const {
    if (!list_) return std::nullopt;
    // Looked up afresh on each call, since an index shifts when the list's contents change.
    const int index = findItem(process_.hProcess, list_, name);
    if (index < 0) return std::nullopt;
    RemoteBlock block(process_.hProcess, sizeof(RECT));
    RECT rect{};
    // LVM_GETITEMRECT reads the wanted part from rect.left and then overwrites the same rectangle
    // with the result, so the block is written first and read afterwards.
    rect.left = LVIR_LABEL;
    if (!block.write(&rect, sizeof(rect))) return std::nullopt;
    if (!SendMessageW(list_, LVM_GETITEMRECT, index, reinterpret_cast<LPARAM>(block.get())))
        return std::nullopt;
    if (!block.read(&rect, sizeof(rect))) return std::nullopt;
    // The middle of the label in the list's client coordinates: left 10 and right 70 give x = 40.
    // ClientToScreen then makes it a screen point.
    POINT point{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    ClientToScreen(list_, &point);
    return point;
}

} // namespace host
