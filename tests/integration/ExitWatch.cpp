#include "integration/ExitWatch.h"

#include <ole2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "support/ImportPatch.h"

namespace integration {
namespace {

// The thread that runs the process's exit, once the program's own exit handlers run (0 until then).
std::atomic<DWORD> exitingThread{0};

void noteExit() {
    exitingThread = GetCurrentThreadId();
}

void endIfExiting(const char* function) {
    if (exitingThread.load() == 0 || GetCurrentThreadId() != exitingThread.load()) return;
    std::fprintf(stderr, "the module called %s while the process exited\n", function);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), kClientRanAtExit);
}

// The patches outlive every destructor of this program: they stay in place until the process is gone.
ImportPatch* postMessage = nullptr;
ImportPatch* sendMessage = nullptr;
ImportPatch* clipCursor = nullptr;
ImportPatch* revokeDragDrop = nullptr;
ImportPatch* oleUninitialize = nullptr;

BOOL WINAPI watchedPostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    endIfExiting("PostMessageW");
    return postMessage->original<decltype(&PostMessageW)>()(window, message, wParam, lParam);
}

LRESULT WINAPI watchedSendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    endIfExiting("SendMessageW");
    return sendMessage->original<decltype(&SendMessageW)>()(window, message, wParam, lParam);
}

BOOL WINAPI watchedClipCursor(const RECT* rect) {
    endIfExiting("ClipCursor");
    return clipCursor->original<decltype(&ClipCursor)>()(rect);
}

HRESULT WINAPI watchedRevokeDragDrop(HWND window) {
    endIfExiting("RevokeDragDrop");
    return revokeDragDrop->original<decltype(&RevokeDragDrop)>()(window);
}

void WINAPI watchedOleUninitialize() {
    endIfExiting("OleUninitialize");
    oleUninitialize->original<decltype(&OleUninitialize)>()();
}

} // namespace

void watchClientAtExit(HMODULE module) {
    // Registered last, so it runs first of the program's exit handlers: before them the exit has not begun.
    std::atexit(&noteExit);
    auto patch = [module](const char* library, const char* function, const void* replacement) {
        return new ImportPatch(module, library, function, replacement);
    };
    postMessage = patch("USER32.dll", "PostMessageW", reinterpret_cast<const void*>(&watchedPostMessage));
    sendMessage = patch("USER32.dll", "SendMessageW", reinterpret_cast<const void*>(&watchedSendMessage));
    clipCursor = patch("USER32.dll", "ClipCursor", reinterpret_cast<const void*>(&watchedClipCursor));
    revokeDragDrop =
        patch("ole32.dll", "RevokeDragDrop", reinterpret_cast<const void*>(&watchedRevokeDragDrop));
    oleUninitialize =
        patch("ole32.dll", "OleUninitialize", reinterpret_cast<const void*>(&watchedOleUninitialize));
}

} // namespace integration
