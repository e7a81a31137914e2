#pragma once
// The source-proxy window and its thread: a small popup whose thread owns OLE for the relayed drags and
// for the drop targets the client registers. Other threads hand it work only as the messages below.
#include <windows.h>

#include <cstdint>

inline constexpr UINT WM_DND_SIMULATE_DRAG = 0x979;      // sent; wParam 0, lParam 0
inline constexpr UINT WM_DND_MOUSE_LEAVE = 0x97B;        // posted; wParam the window the mouse left
inline constexpr UINT WM_DND_ADD_DROP_TARGET = 0x980;    // posted; wParam nonzero for a seamless window
inline constexpr UINT WM_DND_REVOKE_DROP_TARGET = 0x981; // posted; wParam 1 (seamless only)

inline constexpr wchar_t kSourceProxyClassName[] = L"TslDnDSourceProxy";

// The work behind the window's messages, installed by the controller before it starts the thread (tests
// of the window alone install their own). A message without a handler does nothing.
struct SourceProxyHandlers {
    void (*windowCreated)(HWND window);
    void (*simulateDrag)(HWND window);
    void (*leftButtonDown)(HWND window, BOOL doubleClick, int x, int y, UINT keyFlags);
    void (*mouseLeave)(uint64_t window);
    HRESULT (*addDropTarget)(HWND window, bool seamless);
    HRESULT (*revokeSeamlessDropTarget)(HWND window);
};
// Returns the table in force before.
SourceProxyHandlers setSourceProxyHandlers(const SourceProxyHandlers& handlers);

// The thread function: x and y are the screen point where the window first appears. Returns the
// WM_QUIT wParam, or 0 when OLE or the window could not be set up.
int StartDndSrcProxyThread(HINSTANCE instance, int x, int y);
ATOM DndRegisterClass(HINSTANCE instance);
BOOL InitInstance(HINSTANCE instance, int x, int y);
HRESULT hideTaskbarButton(HWND window);
LRESULT CALLBACK DndSrcProxyWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
