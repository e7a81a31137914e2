/*
 * Runs a thread that sets up OLE, creates a small popup window and pumps its messages until
 * WM_QUIT. Each window message passes through DndSrcProxyWndProc into handleMessage, inside a
 * guard that stops exceptions, and the work itself is left to a replaceable table of handlers. The
 * table is shared between threads under a mutex and copied for each message. It has to be
 * installed before the thread starts, because windowCreated is called just once, while the window
 * is being set up.
 */
#include "client/SourceProxyWindow.h"

#include <shobjidl.h>

#include <atomic>
#include <mutex>

#include "client/ClientExceptions.h"
#include "client/ComObject.h"
#include "client/ExecuteBlock.h"
#include "client/WindowUtilities.h"
#include "diagnostics/Mutex.h"
#include "diagnostics/Trace.h"

namespace {

constexpr const TraceGuid& kFile = TraceFileId::SourceProxyWindow;
constexpr DWORD kProxyStyle = WS_POPUP | 0x20;
constexpr int kProxySize = 100;

std::atomic<UINT> taskbarButtonCreated{0};

Mutex handlersMutex;
SourceProxyHandlers handlers{};

// Hands out a copy, so that a handler runs without the lock held and may itself call
// setSourceProxyHandlers.
SourceProxyHandlers currentHandlers() {
    std::lock_guard lock(handlersMutex);
    return handlers;
}

// Every value the procedure returns passes through this 32-bit integer.
int32_t handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const SourceProxyHandlers h = currentHandlers();
    switch (message) {
    case WM_CREATE:
        // The id is known only at run time. It is 0 until here, or when the registration fails,
        // and 0 is never matched below.
        taskbarButtonCreated = RegisterWindowMessageW(L"TaskbarButtonCreated");
        return 0;
    case WM_DESTROY:
        DND_TRACE(KVT_INFO, TraceLevelNormal, kFile, 22, traceMessage_s, "operator ()");
        // A cursor confinement is not tied to a window and would outlive this one.
        ClipCursor(nullptr);
        // Ends the GetMessageW loop in StartDndSrcProxyThread.
        PostQuitMessage(0);
        return 0;
    case WM_LBUTTONDOWN: {
        // Client coordinates are signed 16-bit values: a low word of 0xFFF6 means -10, not 65526.
        const int x = static_cast<int16_t>(LOWORD(lParam));
        const int y = static_cast<int16_t>(HIWORD(lParam));
        const UINT keyState = static_cast<UINT>(wParam);
        DND_TRACE(KVT_INFO, TraceLevelNormal, kFile, 17, traceMessageValues, "operator ()", x, y, keyState);
        // FALSE fits, as the class is registered without CS_DBLCLKS and Windows then reports a
        // double click as plain presses.
        if (h.leftButtonDown) h.leftButtonDown(window, FALSE, x, y, keyState);
        return 0;
    }
    case WM_DND_SIMULATE_DRAG:
        DND_TRACE(KVT_INFO, TraceLevelNormal, kFile, 18, traceMessage_s, "operator ()");
        if (h.simulateDrag) h.simulateDrag(window);
        return 0;
    case WM_DND_MOUSE_LEAVE:
        DND_TRACE(KVT_INFO, TraceLevelNormal, kFile, 21, traceMessage_s, "operator ()");
        if (h.mouseLeave) h.mouseLeave(static_cast<uint64_t>(wParam));
        return 0;
    case WM_DND_ADD_DROP_TARGET:
        return h.addDropTarget ? h.addDropTarget(reinterpret_cast<HWND>(lParam), wParam != 0) : 0;
    case WM_DND_REVOKE_DROP_TARGET:
        // The guard in DndSrcProxyWndProc catches this, so the result of the message is 0 and not
        // E_FAIL.
        if (wParam != 1) throw DndException("Revoke msg only supports seamless window.", 242, E_FAIL);
        return h.revokeSeamlessDropTarget ? h.revokeSeamlessDropTarget(reinterpret_cast<HWND>(lParam)) : 0;
    default:
        break;
    }
    // Compared after the fixed messages, so a registered id can never shadow one of them.
    const UINT registered = taskbarButtonCreated.load();
    if (registered != 0 && message == registered) {
        // The shell sends this message when it has made a taskbar button for the window, also
        // after Explorer restarts, so the button must be removed again.
        hideTaskbarButton(window);
        return 0;
    }
    return static_cast<int32_t>(DefWindowProcW(window, message, wParam, lParam));
}

} // namespace

SourceProxyHandlers setSourceProxyHandlers(const SourceProxyHandlers& replacement) {
    // One lock covers the read and the write, so no message sees a mix of two tables. A message
    // already being handled goes on with its own copy.
    std::lock_guard lock(handlersMutex);
    const SourceProxyHandlers previous = handlers;
    handlers = replacement;
    return previous;
}

LRESULT CALLBACK DndSrcProxyWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Stays 0 when handleMessage throws, since the assignment is then not reached.
    int32_t result = 0;
    executeBlockAndHandleExceptions([&] { result = handleMessage(window, message, wParam, lParam); });
    return static_cast<LRESULT>(result);
}

ATOM DndRegisterClass(HINSTANCE instance) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 12, traceMessage_s, "DndRegisterClass");
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = 0;
    windowClass.lpfnWndProc = &DndSrcProxyWndProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW, narrow without UNICODE
    windowClass.lpszClassName = kSourceProxyClassName;
    const ATOM atom = RegisterClassExW(&windowClass);
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 13, traceMessage_s, "DndRegisterClass");
    return atom;
}

BOOL InitInstance(HINSTANCE instance, int x, int y) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 14, traceMessage_s, "InitInstance");
    HWND window = CreateWindowExW(0, kSourceProxyClassName, kSourceProxyClassName, kProxyStyle, x, y,
                                  kProxySize, kProxySize, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, kFile, 15, traceMessage_s, "InitInstance");
        return FALSE;
    }
    DND_TRACE(KVT_INFO, TraceLevelNormal, kFile, 16, traceMessage_sq, "InitInstance",
              reinterpret_cast<uint64_t>(window));
    // Called before the window is shown, but after WM_CREATE, which is handled inside
    // CreateWindowExW.
    if (const auto created = currentHandlers().windowCreated) created(window);
    hideTaskbarButton(window);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    TraceClientRect(window);
    return TRUE;
}

HRESULT hideTaskbarButton(HWND window) {
    if (window == nullptr) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, kFile, 23, traceMessage_s, "hideTaskbarButton");
        return E_INVALIDARG;
    }
    Microsoft::WRL::ComPtr<ITaskbarList> taskbar;
    // Needs COM on the calling thread; OleInitialize has set it up on the source-proxy thread.
    HRESULT hr = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList,
                                  reinterpret_cast<void**>(taskbar.GetAddressOf()));
    if (FAILED(hr) || !taskbar) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, kFile, 24, traceMessage_su, "hideTaskbarButton",
                  static_cast<uint32_t>(hr));
        return hr;
    }
    // ITaskbarList requires HrInit before any of its other methods.
    hr = taskbar->HrInit();
    if (FAILED(hr)) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, kFile, 25, traceMessage_su, "hideTaskbarButton",
                  static_cast<uint32_t>(hr));
        return hr;
    }
    hr = taskbar->DeleteTab(window);
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 26, traceMessage_su, "hideTaskbarButton",
              static_cast<uint32_t>(hr));
    return hr;
}

int StartDndSrcProxyThread(HINSTANCE instance, int x, int y) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 10, traceMessage_s, "StartDndSrcProxyThread");
    DndRegisterClass(instance); // fails harmlessly when an earlier thread registered the class
    // OLE is set up per thread, so this must run on the thread that owns the window. Each success
    // needs one OleUninitialize, on the failure path below as well.
    if (FAILED(OleInitialize(nullptr))) return 0;
    if (!InitInstance(instance, x, y)) {
        OleUninitialize();
        return 0;
    }
    MSG message{};
    // GetMessageW returns 0 for WM_QUIT and -1 for an error. The comparison ends the loop on both,
    // where a plain truth test would go on after -1.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    OleUninitialize();
    return static_cast<int>(message.wParam);
}
