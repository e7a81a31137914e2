// A local application that drags files: it offers a file group of its own (streams and storages, as mail
// and archive programs do) or a file list of paths, presses the left button on its window, runs
// DoDragDrop, moves the cursor onto the target point, releases once the target answered "copy" (or
// after 10 s), and prints what DoDragDrop returned.
//
//   drag_source.exe group <x0> <y0> <x1> <y1>
//   drag_source.exe away <x0> <y0> <x1> <y1>     the file group, released back on the source's own window
//   drag_source.exe list <x0> <y0> <x1> <y1> <path>...
//   drag_source.exe generated <x0> <y0> <x1> <y1> <size>   one file of generated contents (file number 0)
//
// VDTOW_DRAG_SOURCE_HOLD=<event name> keeps the dragged object alive after DoDragDrop until that event is
// set.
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
HANDLE copyAnswered = nullptr; // set by GiveFeedback when the target offers copy
HANDLE dragging = nullptr;     // set by the window when its press starts DoDragDrop
HANDLE polled = nullptr;       // set by QueryContinueDrag each time the drag loop asks
std::atomic<unsigned> polls{0};

// Waits (bounded) until the drag loop has seen the cursor where it is now. The loop takes the cursor's
// position, then asks QueryContinueDrag, then tells the target: the second question after a move is
// asked with the moved position in hand.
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
        ++polls;
        SetEvent(polled);
        return continueOrDrop(escape, keyState);
    }
    STDMETHODIMP GiveFeedback(DWORD effect) override {
        lastFeedback = effect;
        if (effect & DROPEFFECT_COPY) SetEvent(copyAnswered);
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
    copyAnswered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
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
        host::mouseMoveTo(start);
        // The press must land on the window: wait (bounded) until it is the window under the cursor.
        if (!host::pollUntil([&] { return WindowFromPoint(start) == window; }, std::chrono::seconds(2)))
            std::fprintf(stderr, "the window is not under the cursor\n");
        host::mouseButton(true);
        if (WaitForSingleObject(dragging, 10000) != WAIT_OBJECT_0) std::fprintf(stderr, "no drag started\n");
        // Five steps onto the target, then hold until the target has answered copy.
        for (int step = 1; step <= 5; ++step) {
            host::mouseMoveTo(
                POINT{start.x + (end.x - start.x) * step / 5, start.y + (end.y - start.y) * step / 5});
            awaitDragLoop();
        }
        const DWORD waited = WaitForSingleObject(copyAnswered, 10000);
        if (away) {
            for (int step = 1; step <= 5; ++step) {
                host::mouseMoveTo(
                    POINT{end.x + (start.x - end.x) * step / 5, end.y + (start.y - end.y) * step / 5});
                awaitDragLoop();
            }
        } else {
            host::mouseMoveTo(end);
        }
        host::mouseButton(false);
        if (waited != WAIT_OBJECT_0) std::fprintf(stderr, "the target never answered copy\n");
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
