#pragma once
// The drag-session controller: owns the process-wide pieces of a drag session (the drop source, the drop
// target, the source-proxy window and its thread), turns a server drag start into a local OLE drag on
// the source-proxy thread, and routes the other parts' events to the right object and thread.
#include <windows.h>

#include <cstdint>
#include <memory>

class DataObjectReaderBase;
class DropSourceProxy;
class DropTargetProxy;

class DnD {
public:
    DnD();
    virtual ~DnD();
    DnD(const DnD&) = delete;
    DnD& operator=(const DnD&) = delete;

    // The client's start-up for the session window; the base creates and registers what every client
    // needs and does not use the window.
    virtual void initialize(HWND window);
    // Releases both proxies and closes the source-proxy window.
    virtual void uninitialize();

    static void onLoad(HINSTANCE instance);
    static HINSTANCE moduleInstance();

    // Thread that delivers channel data.
    static void onDragEnter(uint64_t object, uint32_t keyState, uint32_t x, uint32_t y, uint32_t effect,
                            uint8_t count, const uint32_t* formats);
    static void onDndFeedback(uint32_t effect);
    // Threads of the engine and of other modules: each only posts to the source-proxy window.
    static void onMouseLeave(HWND window);
    static HRESULT registerSeamlessDropTargetWindow(HWND window);
    static HRESULT revokeSeamlessDropTargetWindow(HWND window);

    // Source-proxy thread.
    static void setSourceProxyWindow(HWND window);
    static HRESULT handleAddDropTargetWindow(HWND window, bool seamless);
    static HRESULT handleRevokeSeamlessDropTargetWindow(HWND window);
    static void initiateDrag();
    // An accepted drag start whose local drag never ran: the drop source lets its object go and the
    // server hears the end of its drag, with no effect.
    static void completeUnstartedDrag();

    // Data-transfer callback threads.
    static std::shared_ptr<DataObjectReaderBase> queryDataObjectReader(uint64_t key);

    static DropSourceProxy* getDropSourceProxy();
    static DropTargetProxy* getDropTargetProxy();
    static HWND sourceProxyWindow();

    // Start-up.
    static void createDndSourceProxy();
    static void createDndTargetProxy(HWND window);
    static void setTargetProxyWindow(HWND window);
    static void createDndSrcProxyWindowThread(HINSTANCE instance);
};
