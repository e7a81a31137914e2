#pragma once
// The drag-session controller as the channel driver starts it.
//
// Placeholder until the drag-and-drop client is built: it only records that it was started, so
// that the module entry and the connected callback can be exercised end to end.
#include <windows.h>

#include <atomic>
#include <cstdint>

class DnD {
public:
    // Handed the module's instance at process attach.
    static void onLoad(HINSTANCE instance);
    static HINSTANCE moduleInstance();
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
