/*
 * Starts the file manager as a separate process, finds its frame and list view by window class,
 * and asks that list where an item's label is. Nothing signals readiness, so both the constructor
 * and itemLabel poll with a time limit. The list's messages need memory inside the other process,
 * which itemLabel allocates, fills and reads back. startDrag works on screen points alone, such as
 * the one itemLabel returns.
 */
#include "client/FileManager.h"

#include <commctrl.h>

#include <chrono>
#include <thread>
#include <vector>

#include "client/DragDesktop.h"

namespace client_tests {
namespace {

struct FindFrame {
    DWORD processId;
    HWND found;
};

// Matches on process, class and visibility together, so a frame of another running file manager is
// passed over. Returning FALSE stops the enumeration at the first match.
BOOL CALLBACK findFrame(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<FindFrame*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (owner == search->processId && std::wstring(name) == L"ExplorerWClass" && IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK findList(HWND window, LPARAM parameter) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (std::wstring(name) == L"SysListView32") {
        *reinterpret_cast<HWND*>(parameter) = window;
        return FALSE;
    }
    return TRUE;
}

// Waits (bounded) for `ready`, looking again every 50 ms: the file manager tells nobody when it is done.
template <class Ready> bool waitUntil(Ready ready, std::chrono::milliseconds timeout) {
    // The condition is tested before the clock, so it is tried at least once, and a slow test can
    // overrun the limit.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Sleep(50);
    }
    return true;
}

} // namespace

FileManager::FileManager(const std::wstring& folder) {
    // CreateProcessW may write to its command line, so it must be a mutable buffer.
    std::wstring command = L"C:\\windows\\explorer.exe /root," + folder;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return;
    FindFrame search{process.dwProcessId, nullptr};
    waitUntil(
        [&] {
            EnumWindows(&findFrame, reinterpret_cast<LPARAM>(&search));
            if (search.found != nullptr)
                EnumChildWindows(search.found, &findList, reinterpret_cast<LPARAM>(&list));
            return list != nullptr;
        },
        std::chrono::seconds(20));
    // Kept even when no list appeared, so the destructor can still close the window.
    frame = search.found;
}

FileManager::~FileManager() {
    if (frame != nullptr) PostMessageW(frame, WM_CLOSE, 0, 0);
    if (process.hProcess != nullptr) {
        // Gives the process five seconds to close by itself before ending it; without a frame
        // nothing asked it to close.
        if (WaitForSingleObject(process.hProcess, 5000) != WAIT_OBJECT_0)
            TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
}

std::optional<POINT> FileManager::itemLabel(const std::wstring& name) const {
    if (list == nullptr) return std::nullopt;
    // The list view's messages take pointers into its own process.
    struct Remote {
        LVFINDINFOW find;
        RECT rect;
        wchar_t name[MAX_PATH];
    };
    void* remote = VirtualAllocEx(process.hProcess, nullptr, sizeof(Remote), MEM_COMMIT, PAGE_READWRITE);
    if (remote == nullptr) return std::nullopt;
    // This address is valid only in the other process: here it serves to compute field addresses
    // and is never dereferenced.
    auto* at = static_cast<Remote*>(remote);
    std::optional<POINT> label;
    waitUntil(
        [&] {
            // Written afresh on each try, because `rect.left` carries the LVIR_LABEL request in
            // and the rectangle's left edge out.
            Remote local{};
            local.find.flags = LVFI_STRING;
            local.find.psz = at->name;
            lstrcpynW(local.name, name.c_str(), MAX_PATH);
            local.rect.left = LVIR_LABEL;
            SIZE_T moved = 0;
            WriteProcessMemory(process.hProcess, remote, &local, sizeof local, &moved);
            // Starting at -1 searches from the first item; a negative result means the item is not
            // listed yet, so the poll goes on.
            const LRESULT index = SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1),
                                               reinterpret_cast<LPARAM>(&at->find));
            if (index < 0) return false;
            if (!SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(index),
                              reinterpret_cast<LPARAM>(&at->rect)))
                return false;
            ReadProcessMemory(process.hProcess, &at->rect, &local.rect, sizeof local.rect, &moved);
            // A label from (10, 20) to (90, 36) gives (50, 28) in the list's client area, which is
            // then mapped to the screen.
            POINT centre{(local.rect.left + local.rect.right) / 2, (local.rect.top + local.rect.bottom) / 2};
            MapWindowPoints(list, nullptr, &centre, 1);
            label = centre;
            return true;
        },
        std::chrono::seconds(10));
    // MEM_RELEASE requires a size of 0 and frees the whole allocation.
    VirtualFreeEx(process.hProcess, remote, 0, MEM_RELEASE);
    return label;
}

void startDrag(POINT from, POINT to) {
    moveCursor(from);
    Sleep(100); // the press must reach the item, not the window that was under the cursor before
    leftButton(true);
    for (int i = 1; i <= 3; ++i) {
        moveCursor(POINT{from.x + 4 * i, from.y + 4 * i});
        Sleep(50);
    }
    const POINT past{from.x + 12, from.y + 12};
    for (int step = 1; step <= 5; ++step) {
        // Multiplying before dividing makes step 5 land exactly on `to`. From (100, 100) to (212,
        // 162), `past` is (112, 112), step 1 goes to (132, 122) and step 5 to (212, 162).
        moveCursor(POINT{past.x + (to.x - past.x) * step / 5, past.y + (to.y - past.y) * step / 5});
        Sleep(60); // the drag loop looks at the cursor every 50 ms
    }
}

} // namespace client_tests
