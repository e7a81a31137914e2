#pragma once
// The drag-session controller as the channel driver starts it.
//
// Placeholder until the drag-and-drop client is built: it only records that it was started, so
// that the module entry and the connected callback can be exercised end to end.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

class DataObjectReaderBase;
class DropTargetProxy;

class DnD {
public:
    // Handed the module's instance at process attach.
    static void onLoad(HINSTANCE instance);
    static HINSTANCE moduleInstance();

    // Creates the one drop target for the window, once; it registers a non-null window as an OLE drop
    // target on the calling thread, which OLE then calls.
    static void createDndTargetProxy(HWND window);
    // The one drop target; DndException 212 when there is none.
    static DropTargetProxy* getDropTargetProxy();
    // A further owner of the reader under the key, empty for key 0 or an unknown key; DndException 212
    // when there is no drop target. Called on the data-transfer driver's threads.
    static std::shared_ptr<DataObjectReaderBase> queryDataObjectReader(uint64_t key);
};

class DndClient {
public:
    static DndClient* GetInstance();

    // Starts the client for the session window (null when the engine did not name one).
    void initialize(HWND sessionWindow);

    uint32_t initializeCount() const { return initializeCalls.load(); }
    HWND lastSessionWindow() const { return sessionWindow.load(); }

private:
    std::atomic<uint32_t> initializeCalls{0};
    std::atomic<HWND> sessionWindow{nullptr};
};
