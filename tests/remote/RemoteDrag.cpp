#include "remote/RemoteDrag.h"

#include <gtest/gtest.h>

#include <ole2.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "client/ComObject.h"
#include "client/data/DataObjectProxyBase.h"
#include "host/DesktopInput.h"
#include "host/DropSink.h"
#include "host/EngineHost.h"

namespace remote_tests {
namespace {

constexpr int kSourceX = 200, kSourceY = 200, kSourceSize = 100;
constexpr int kSinkSize = 200;
constexpr UINT kStartDrag = WM_APP + 1;

class DropSource final : public ComObject<IDropSource> {
public:
    explicit DropSource(std::atomic<bool>* running) : running(running) {}
    STDMETHODIMP QueryContinueDrag(BOOL escape, DWORD keys) override {
        running->store(true);
        if (escape) return DRAGDROP_S_CANCEL;
        return (keys & MK_LBUTTON) == 0 ? DRAGDROP_S_DROP : S_OK;
    }
    STDMETHODIMP GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

private:
    std::atomic<bool>* running;
};

struct DragThreadState {
    const DragScript* script = nullptr;
    std::atomic<bool> dragRunning{false};
    std::atomic<bool> dragDone{false};
    HRESULT result = E_FAIL;
    DWORD effect = DROPEFFECT_NONE;
    DWORD thread = 0;
};

// The thread that runs the drags: one for the whole process, as the client's source-proxy thread is.
// Under Wine every apartment that marshalled an object and ended leaves two handles behind, so a thread
// per drag would make the process grow with the drags. Its window is shown for a drag and hidden after.
class DragThread {
public:
    static DragThread& get() {
        // Never destroyed: its thread runs until the process ends.
        static DragThread* thread = new DragThread();
        return *thread;
    }
    HWND window() const { return window_; }
    DWORD threadId() const { return threadId_; }
    // The drag that the next press on the window starts, or none.
    void arm(DragThreadState* state) { armed_ = state; }

private:
    DragThread() {
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread([this, ready] { run(ready); }).detach();
        // Woken by the thread once its window exists.
        if (WaitForSingleObject(ready, 20000) != WAIT_OBJECT_0) ADD_FAILURE() << "no drag thread";
        CloseHandle(ready);
    }
    void run(HANDLE ready) {
        OleInitialize(nullptr);
        threadId_ = GetCurrentThreadId();
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = windowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"VdtowRemoteDragSource";
        RegisterClassW(&windowClass);
        window_ = CreateWindowExW(WS_EX_TOPMOST, windowClass.lpszClassName, L"drag source", WS_POPUP,
                                  kSourceX, kSourceY, kSourceSize, kSourceSize, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
        SetEvent(ready);
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0)
            DispatchMessageW(&message);
    }
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
        DragThreadState* state = armed_.load();
        if (message == WM_LBUTTONDOWN && state != nullptr && !state->dragDone) {
            ComPtr<IDataObject> data;
            if (state->script->otherObject) {
                data = state->script->otherObject();
            } else {
                data = makeComObject<DataObjectProxyBase>(state->script->object, state->script->formats);
            }
            auto source = makeComObject<DropSource>(&state->dragRunning);
            state->result = DoDragDrop(data.Get(), source.Get(), DROPEFFECT_COPY, &state->effect);
            state->dragDone = true;
            return 0;
        }
        return DefWindowProcW(window, message, w, l);
    }

    // Static, so that the window procedure reaches it while the object is still being made.
    static inline std::atomic<DragThreadState*> armed_{nullptr};
    HWND window_ = nullptr;
    DWORD threadId_ = 0;
};

// Polls `done` until it holds or the deadline passes; the drag's own loop runs on the other thread.
template <class Done> bool waitFor(Done done, std::chrono::steady_clock::time_point deadline) {
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
    return true;
}

std::vector<std::string> readLines(const std::wstring& path) {
    std::vector<std::string> lines;
    std::ifstream in(std::string(path.begin(), path.end()));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Ends the drag on every path: a failed step first releases the button, so that a drag still running
// drops or cancels; then the window is hidden and the drag thread disarmed.
class DragThreadGuard {
public:
    explicit DragThreadGuard(DragThreadState* state) : state(state) {
        DragThread& thread = DragThread::get();
        state->thread = thread.threadId();
        thread.arm(state);
        SetWindowPos(thread.window(), HWND_TOPMOST, kSourceX, kSourceY, kSourceSize, kSourceSize,
                     SWP_SHOWWINDOW | SWP_NOACTIVATE);
    }
    ~DragThreadGuard() {
        if (!state->dragDone) {
            host::mouseButton(false);
            host::keyboardKey(VK_ESCAPE, true);
            host::keyboardKey(VK_ESCAPE, false);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!state->dragDone && std::chrono::steady_clock::now() < deadline)
            Sleep(10);
        DragThread& thread = DragThread::get();
        ShowWindow(thread.window(), SW_HIDE);
        thread.arm(nullptr);
    }

private:
    DragThreadState* state;
};

} // namespace

DragOutcome runRemoteDrag(const DragScript& script) {
    DragOutcome outcome;
    host::removeTree(script.outputFolder);
    CreateDirectoryW(script.outputFolder.c_str(), nullptr);
    const std::wstring reportPath = script.outputFolder + L".report";
    DeleteFileW(reportPath.c_str());
    const std::wstring prefix =
        L"VdtowSink" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount());
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (prefix + L"_ready").c_str());
    HANDLE over = CreateEventW(nullptr, TRUE, FALSE, (prefix + L"_over").c_str());

    std::wstring command = L"\"" + host::EngineHost::exeFolder() + L"\\drop_sink.exe\" \"" +
                           script.outputFolder + L"\" \"" + reportPath + L"\" " + prefix + L" " +
                           std::to_wstring(script.sinkAt.x) + L" " + std::to_wstring(script.sinkAt.y) + L" " +
                           std::to_wstring(script.tailThreshold) + (script.hashWhole ? L" hash" : L"");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION sink{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &sink)) {
        ADD_FAILURE() << "drop_sink.exe did not start: " << GetLastError();
        return outcome;
    }
    const auto deadline = std::chrono::steady_clock::now() + script.timeout;
    {
        DragThreadState state;
        state.script = &script;
        DragThreadGuard guard(&state);
        if (WaitForSingleObject(ready, 20000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the sink or the source window was not ready";
        } else {
            // Press on the source window: its thread starts the drag.
            const int sx = kSourceX + kSourceSize / 2, sy = kSourceY + kSourceSize / 2;
            // A press that comes before the new window is mapped reaches whatever lay there: press again.
            bool started = false;
            for (int attempt = 0; attempt < 10 && !started; ++attempt) {
                host::mouseMoveTo({sx, sy});
                host::mouseButton(false);
                host::mouseButton(true);
                const auto pressDeadline =
                    std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1));
                started = waitFor([&] { return state.dragRunning.load(); }, pressDeadline);
            }
            if (!started) {
                ADD_FAILURE() << "DoDragDrop did not start";
            } else {
                // Onto the sink in steps, each seen by the drag loop, until the sink answered a DragOver.
                const int tx = script.sinkAt.x + kSinkSize / 2, ty = script.sinkAt.y + kSinkSize / 2;
                host::moveInSteps({sx, sy}, {tx, ty});
                bool answered = false;
                for (int i = 0; i < 100 && !answered; ++i) {
                    host::mouseMoveTo({tx + (i % 2), ty});
                    answered = WaitForSingleObject(over, 100) == WAIT_OBJECT_0;
                }
                if (!answered) ADD_FAILURE() << "the sink answered no DragOver";
                host::mouseButton(false);
                if (!waitFor([&] { return state.dragDone.load(); }, deadline))
                    ADD_FAILURE() << "the drag did not end";
            }
        }
        outcome.result = state.result;
        outcome.effect = state.effect;
        outcome.dragThread = state.thread;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (WaitForSingleObject(sink.hProcess, left.count() > 0 ? static_cast<DWORD>(left.count()) : 0) ==
        WAIT_OBJECT_0) {
        outcome.sinkExited = true;
        GetExitCodeProcess(sink.hProcess, &outcome.sinkExitCode);
    } else {
        ADD_FAILURE() << "the sink did not finish";
        TerminateProcess(sink.hProcess, 9);
        WaitForSingleObject(sink.hProcess, 5000);
    }
    CloseHandle(sink.hProcess);
    CloseHandle(sink.hThread);
    CloseHandle(ready);
    CloseHandle(over);
    outcome.report = readLines(reportPath);
    return outcome;
}

} // namespace remote_tests
