/*
 * Shows a popup window on a thread of its own and records the mouse moves it receives. The
 * constructor waits until that thread has tried to create the window; the destructor posts a close
 * and joins.
 */
#include "host/MouseMoveWindow.h"

#include <future>

#include "host/DragSteps.h"

namespace host {
namespace {

constexpr wchar_t kClassName[] = L"VdtowMouseMoveWindow";

} // namespace

MouseMoveWindow::MouseMoveWindow(RECT placement) {
    keepCursorOff(placement);
    std::promise<HWND> made;
    auto ready = made.get_future();
    thread_ = std::thread([this, placement, &made] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &MouseMoveWindow::windowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kClassName;
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
        RegisterClassW(&windowClass); // fails harmlessly once the class exists
        HWND window =
            CreateWindowExW(0, kClassName, L"remote editor", WS_POPUP | WS_VISIBLE, placement.left,
                            placement.top, placement.right - placement.left, placement.bottom - placement.top,
                            nullptr, nullptr, windowClass.hInstance, this);
        // Set even when creation failed, since the constructor would otherwise wait without end.
        // The window is then null, the thread returns, and the destructor only joins.
        made.set_value(window);
        if (window == nullptr) return;
        MSG message;
        // Ends with the window: WM_DESTROY posts the quit.
        while (GetMessageW(&message, nullptr, 0, 0) > 0)
            DispatchMessageW(&message);
    });
    window_ = ready.get();
}

MouseMoveWindow::~MouseMoveWindow() {
    // DefWindowProcW answers WM_CLOSE by destroying the window on its own thread, which leads to
    // WM_DESTROY and the end of the loop.
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
}

LRESULT CALLBACK MouseMoveWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        // Stores the object passed as the last argument of CreateWindowExW. A message that comes
        // before WM_NCCREATE finds null here.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<MouseMoveWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_MOUSEMOVE:
        if (self != nullptr) self->moves_.record(window, lParam);
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace host
