// A local application that drags files: it offers a file group of its own (streams and storages, as mail
// and archive programs do) or a file list of paths, presses the left button on its window, runs
// DoDragDrop, moves the cursor onto the target point, releases once the target answered "copy" to a turn
// of the drag loop that found the cursor there (or after 20 s), and prints what DoDragDrop returned. Each
// press and release first checks that the cursor is where it was put: under Wine a window that appeared
// under the X pointer can move the cursor back there when its thread handles that late.
//
//   drag_source.exe group <x0> <y0> <x1> <y1>
//   drag_source.exe away <x0> <y0> <x1> <y1>     the file group, released back on the source's own window
//   drag_source.exe list <x0> <y0> <x1> <y1> <path>...
//   drag_source.exe generated <x0> <y0> <x1> <y1> <size>   one file of generated contents (file number 0)
//
// VDTOW_DRAG_SOURCE_HOLD=<event name> keeps the dragged object alive after DoDragDrop until that event is
// set. VDTOW_DRAG_SOURCE_RETURNED=<event name> is set once the line of what DoDragDrop returned is written.
#include <windows.h>

#include <ole2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "doubles/local/LocalDataObject.h"
#include "doubles/local/SuiteFileGroup.h"
#include "host/ButtonDropSource.h"
#include "host/DesktopInput.h"
#include "host/PollUntil.h"

namespace {

std::atomic<DWORD> lastFeedback{DROPEFFECT_NONE};
HANDLE copyAtTarget = nullptr; // set by GiveFeedback when the target offers copy to a turn of the loop that
                               // found the cursor on it
POINT target{};                // where the drag is let go of; written before the drag starts
std::atomic<LONG> loopX{-1}, loopY{-1}; // the cursor as the drag loop's last turn found it
HANDLE dragging = nullptr;              // set by the window when its press starts DoDragDrop
HANDLE polled = nullptr;                // set by QueryContinueDrag each time the drag loop asks
std::atomic<unsigned> polls{0};

// Waits (bounded) until the drag loop has seen the cursor where it is now. The loop takes the cursor's
// position, then asks QueryContinueDrag, then tells the target: the second question after a move is
// asked with the moved position in hand.
bool cursorIsAt(POINT point, POINT* at) {
    GetCursorPos(at);
    return at->x == point.x && at->y == point.y;
}

// Holds the drag on the target until a turn of the loop that found the cursor there was answered copy, with
// the cursor still there; a cursor that went back is put there again. Whether that happened within 20 s.
bool awaitCopyOnTheTarget() {
    const ULONGLONG until = GetTickCount64() + 20000;
    POINT at{};
    bool wentBack = false;
    while (GetTickCount64() < until) {
        if (!host::cursorTo(target, std::chrono::seconds(2))) continue;
        ResetEvent(copyAtTarget);
        // Set by GiveFeedback, on the window's thread, in a later turn of the loop.
        if (WaitForSingleObject(copyAtTarget, 1000) != WAIT_OBJECT_0) continue;
        if (cursorIsAt(target, &at)) return true;
        wentBack = true;
        std::fprintf(stderr, "the cursor went back to (%ld, %ld) before the release; put back\n", at.x, at.y);
    }
    if (wentBack) std::fprintf(stderr, "the cursor went back to (%ld, %ld) before the release\n", at.x, at.y);
    return false;
}

void awaitDragLoop() {
    const unsigned from = polls.load();
    while (polls.load() < from + 2) {
        if (WaitForSingleObject(polled, 2000) != WAIT_OBJECT_0) {
            std::fprintf(stderr, "the drag loop stopped asking\n");
            return;
        }
    }
}

class DropSource final : public host::ButtonDropSource {
public:
    STDMETHODIMP QueryContinueDrag(BOOL escape, DWORD keyState) override {
        POINT at{};
        GetCursorPos(&at);
        loopX = at.x;
        loopY = at.y;
        ++polls;
        SetEvent(polled);
        return continueOrDrop(escape, keyState);
    }
    STDMETHODIMP GiveFeedback(DWORD effect) override {
        lastFeedback = effect;
        // The target was asked in the same turn of the loop, just before this.
        if ((effect & DROPEFFECT_COPY) && loopX == target.x && loopY == target.y) SetEvent(copyAtTarget);
        return DRAGDROP_S_USEDEFAULTCURSORS;
    }
};

local_source::ComPtr<IDataObject> dragged;
DropSource source;
HRESULT dragResult = E_PENDING;
DWORD dragEffect = 0xFFFFFFFF;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_LBUTTONDOWN) {
        DWORD effect = DROPEFFECT_NONE;
        SetEvent(dragging);
        dragResult = DoDragDrop(dragged.Get(), &source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect);
        dragEffect = effect;
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: drag_source group|list x0 y0 x1 y1 [path...]\n");
        return 2;
    }
    const std::wstring kind = argv[1];
    const POINT start{_wtoi(argv[2]), _wtoi(argv[3])};
    const POINT end{_wtoi(argv[4]), _wtoi(argv[5])};
    if (FAILED(OleInitialize(nullptr))) return 3;
    const bool away = kind == L"away";
    if (kind == L"group" || away) {
        dragged = local_source::fileGroupObject(local_source::suiteFileGroup());
    } else if (kind == L"generated" && argc > 6) {
        local_source::GroupItem item;
        item.name = L"generated.bin";
        item.generatedSize = _wcstoui64(argv[6], nullptr, 10);
        dragged = local_source::fileGroupObject({item});
    } else {
        std::vector<std::wstring> paths(argv + 6, argv + argc);
        dragged = local_source::fileListObject(paths);
    }
    copyAtTarget = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    target = end;
    dragging = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    polled = CreateEventW(nullptr, FALSE, FALSE, nullptr);

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"SuiteDragSource";
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    RegisterClassW(&windowClass);
    const HWND window =
        CreateWindowExW(WS_EX_TOPMOST, L"SuiteDragSource", L"drag source", WS_POPUP | WS_VISIBLE,
                        start.x - 40, start.y - 40, 80, 80, nullptr, nullptr, windowClass.hInstance, nullptr);
    UpdateWindow(window);

    std::thread input([&] {
        // The press must land on the window, with the cursor where it was put.
        POINT at{};
        if (!host::cursorTo(start, std::chrono::seconds(2)) ||
            !host::pollUntil([&] { return WindowFromPoint(start) == window; }, std::chrono::seconds(2)))
            std::fprintf(stderr, "the window is not under the cursor\n");
        if (!cursorIsAt(start, &at))
            std::fprintf(stderr, "the cursor went back to (%ld, %ld) before the press\n", at.x, at.y);
        host::mouseButton(true);
        if (WaitForSingleObject(dragging, 10000) != WAIT_OBJECT_0) std::fprintf(stderr, "no drag started\n");
        awaitDragLoop();
        // Five steps onto the target, each seen by the drag loop.
        for (int step = 1; step <= 5; ++step) {
            host::mouseMoveTo(
                POINT{start.x + (end.x - start.x) * step / 5, start.y + (end.y - start.y) * step / 5});
            awaitDragLoop();
        }
        const bool answered = awaitCopyOnTheTarget();
        if (away) {
            for (int step = 1; step <= 5; ++step) {
                host::mouseMoveTo(
                    POINT{end.x + (start.x - end.x) * step / 5, end.y + (start.y - end.y) * step / 5});
                awaitDragLoop();
            }
        }
        host::mouseButton(false);
        if (!answered) std::fprintf(stderr, "the target never answered copy with the cursor on it\n");
    });

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    input.join();
    std::printf("result=0x%08lx effect=%lu feedback=%lu\n", static_cast<unsigned long>(dragResult),
                static_cast<unsigned long>(dragEffect), static_cast<unsigned long>(lastFeedback.load()));
    std::fflush(stdout);
    wchar_t returnedEvent[128] = {};
    if (GetEnvironmentVariableW(L"VDTOW_DRAG_SOURCE_RETURNED", returnedEvent, 128) > 0) {
        if (HANDLE returned = OpenEventW(EVENT_MODIFY_STATE, FALSE, returnedEvent)) {
            SetEvent(returned);
            CloseHandle(returned);
        }
    }
    // With VDTOW_DRAG_SOURCE_HOLD naming an event, the data object and its streams stay alive, served by
    // this thread, until the test sets that event (or for 30 s): what the target kept of them still works.
    wchar_t holdEvent[128] = {};
    if (GetEnvironmentVariableW(L"VDTOW_DRAG_SOURCE_HOLD", holdEvent, 128) > 0) {
        HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, holdEvent);
        DWORD index = 0;
        if (release != nullptr) {
            CoWaitForMultipleHandles(0, 30000, 1, &release, &index);
            CloseHandle(release);
        }
    }
    DestroyWindow(window);
    dragged.Reset();
    OleUninitialize();
    return dragResult == DRAGDROP_S_DROP ? 0 : 1;
}
