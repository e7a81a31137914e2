#include "host/ExplorerFolder.h"

#include <commctrl.h>

#include <thread>
#include <vector>

namespace host {
namespace {

using namespace std::chrono_literals;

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
        return FALSE;
    }
    return TRUE;
}

// Memory inside the file manager's process, for list-view messages that carry pointers.
class RemoteBlock {
public:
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

int findItem(HANDLE process, HWND list, const std::wstring& name) {
    const size_t textBytes = (name.size() + 1) * sizeof(wchar_t);
    RemoteBlock block(process, sizeof(LVFINDINFOW) + textBytes);
    if (!block.get()) return -1;
    LVFINDINFOW find{};
    find.flags = LVFI_STRING;
    find.psz = reinterpret_cast<LPCWSTR>(static_cast<char*>(block.get()) + sizeof(LVFINDINFOW));
    if (!block.write(&find, sizeof(find)) || !block.write(name.c_str(), textBytes, sizeof(LVFINDINFOW)))
        return -1;
    return static_cast<int>(
        SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(block.get())));
}

} // namespace

ExplorerFolder::ExplorerFolder(const std::wstring& folder, const std::wstring& expectItem) {
    std::wstring command = L"explorer.exe /root," + folder;
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process_))
        return;
    WaitForInputIdle(process_.hProcess, 10000);
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        FindTop find{process_.dwProcessId, nullptr};
        EnumWindows(&findTopWindow, reinterpret_cast<LPARAM>(&find));
        if (find.found) {
            top_ = find.found;
            HWND list = FindWindowExW(top_, nullptr, L"ExplorerBrowserControl", nullptr);
            if (list) list = FindWindowExW(list, nullptr, L"SHELLDLL_DefView", nullptr);
            if (list) list = FindWindowExW(list, nullptr, L"SysListView32", nullptr);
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
        if (WaitForSingleObject(process_.hProcess, 3000) != WAIT_OBJECT_0)
            TerminateProcess(process_.hProcess, 1);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
}

std::optional<POINT> ExplorerFolder::itemPoint(const std::wstring& name) const {
    if (!list_) return std::nullopt;
    const int index = findItem(process_.hProcess, list_, name);
    if (index < 0) return std::nullopt;
    RemoteBlock block(process_.hProcess, sizeof(RECT));
    RECT rect{};
    rect.left = LVIR_LABEL;
    if (!block.write(&rect, sizeof(rect))) return std::nullopt;
    if (!SendMessageW(list_, LVM_GETITEMRECT, index, reinterpret_cast<LPARAM>(block.get())))
        return std::nullopt;
    if (!block.read(&rect, sizeof(rect))) return std::nullopt;
    POINT point{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    ClientToScreen(list_, &point);
    return point;
}

void mouseMoveTo(POINT point) {
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    INPUT input{};
    input.type = INPUT_MOUSE;
    // Rounded up by one unit: the system maps back with dx * width >> 16, rounding down.
    input.mi.dx = static_cast<LONG>(((point.x - left) * 65536LL + width - 1) / width);
    input.mi.dy = static_cast<LONG>(((point.y - top) * 65536LL + height - 1) / height);
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    SendInput(1, &input, sizeof(input));
}

bool cursorTo(POINT point, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        mouseMoveTo(point);
        std::this_thread::sleep_for(20ms); // the move reaches the cursor through the X server
        POINT at{};
        GetCursorPos(&at);
        if (at.x == point.x && at.y == point.y) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
    }
}

void mouseButton(bool down) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    SendInput(1, &input, sizeof(input));
}

void keyboardKey(WORD virtualKey, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof(input));
}

void dragWithMouse(POINT from, POINT to, std::chrono::milliseconds hold) {
    // Pauses between input events give the drag loops of both processes time to see each step.
    mouseMoveTo(from);
    std::this_thread::sleep_for(100ms);
    mouseButton(true);
    std::this_thread::sleep_for(100ms);
    for (int i = 1; i <= 3; ++i) { // past the drag threshold of 4 pixels
        mouseMoveTo({from.x + 4 * i, from.y + 4 * i});
        std::this_thread::sleep_for(60ms);
    }
    const POINT start{from.x + 12, from.y + 12};
    for (int i = 1; i <= 5; ++i) {
        mouseMoveTo({start.x + (to.x - start.x) * i / 5, start.y + (to.y - start.y) * i / 5});
        std::this_thread::sleep_for(80ms);
    }
    const auto end = std::chrono::steady_clock::now() + hold;
    while (std::chrono::steady_clock::now() < end) { // small moves keep DragOver coming
        mouseMoveTo({to.x + 1, to.y});
        std::this_thread::sleep_for(60ms);
        mouseMoveTo(to);
        std::this_thread::sleep_for(60ms);
    }
    mouseButton(false);
}

} // namespace host
