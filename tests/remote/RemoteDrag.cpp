#include "remote/RemoteDrag.h"

#include <gtest/gtest.h>

#include <ole2.h>

#include <algorithm>
#include <atomic>
#include <sstream>

#include "client/ComObject.h"
#include "client/data/DataObjectProxyBase.h"
#include "host/DesktopInput.h"
#include "host/DragWindowThread.h"
#include "host/DropSink.h"

namespace remote_tests {
namespace {

constexpr int kSourceX = 200, kSourceY = 200, kSourceSize = 100;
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

// The drag of the state's script, run by the process's drag thread on a press on its window.
void runDragOf(DragThreadState* state) {
    if (state->dragDone) return;
    ComPtr<IDataObject> data;
    if (state->script->otherObject) {
        data = state->script->otherObject();
    } else {
        data = makeComObject<DataObjectProxyBase>(state->script->object, state->script->formats);
    }
    auto source = makeComObject<DropSource>(&state->dragRunning);
    state->result = DoDragDrop(data.Get(), source.Get(), DROPEFFECT_COPY, &state->effect);
    state->dragDone = true;
}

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

// Ends the drag on every path: a failed step first releases the button, so that a drag still running
// drops or cancels; then the window is hidden and the drag thread disarmed.
class DragThreadGuard {
public:
    explicit DragThreadGuard(DragThreadState* state) : state(state) {
        host::DragWindowThread& thread = host::DragWindowThread::get();
        if (thread.window() == nullptr) ADD_FAILURE() << "no drag thread";
        state->thread = thread.threadId();
        thread.arm([state] { runDragOf(state); });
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
        host::DragWindowThread& thread = host::DragWindowThread::get();
        ShowWindow(thread.window(), SW_HIDE);
        thread.arm({});
    }

private:
    DragThreadState* state;
};

} // namespace

DragOutcome runRemoteDrag(const DragScript& script) {
    DragOutcome outcome;
    static std::atomic<int> drags{0};
    host::DropSink sink(L"remote-" + std::to_wstring(drags++), script.sinkAt.x, script.sinkAt.y,
                        {script.outputFolder, script.tailThreshold, script.hashWhole});
    const auto deadline = std::chrono::steady_clock::now() + script.timeout;
    {
        DragThreadState state;
        state.script = &script;
        DragThreadGuard guard(&state);
        if (!sink.waitReady(std::chrono::seconds(20))) {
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
                const POINT to = sink.centre();
                host::moveInSteps({sx, sy}, to);
                bool answered = false;
                for (int i = 0; i < 100 && !answered; ++i) {
                    host::mouseMoveTo({to.x + (i % 2), to.y});
                    answered = sink.waitOver(std::chrono::milliseconds(100));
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
    const int code = sink.waitExit(std::max(left, std::chrono::milliseconds(0)));
    if (code >= 0) {
        outcome.sinkExited = true;
        outcome.sinkExitCode = static_cast<DWORD>(code);
    } else {
        ADD_FAILURE() << "the sink did not finish"; // killed as the sink goes
    }
    std::istringstream report(sink.report());
    for (std::string line; std::getline(report, line);)
        outcome.report.push_back(line);
    return outcome;
}

} // namespace remote_tests
