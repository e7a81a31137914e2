#include "host/SinkDrag.h"

#include <ole2.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <sstream>

#include "host/ButtonDropSource.h"
#include "host/DesktopInput.h"
#include "host/DragSteps.h"
#include "host/DragWindowThread.h"

namespace host {
namespace {

constexpr int kSourceX = 200, kSourceY = 200, kSourceSize = 100;

// What the drag loop last told its source, for the report of a drag that did not end.
struct LoopSeen {
    std::atomic<bool> running{false};
    std::atomic<int> continues{0}; // QueryContinueDrag calls
    std::atomic<DWORD> keys{0};    // the keys of the last one
};

// Lives on the drag thread's stack for one DoDragDrop.
class DropSource final : public ButtonDropSource {
public:
    DropSource(LoopSeen* seen, bool buttonFromKeys) : seen(seen), buttonFromKeys(buttonFromKeys) {}
    STDMETHODIMP QueryContinueDrag(BOOL escape, DWORD keys) override {
        seen->keys.store(keys);
        ++seen->continues;
        seen->running.store(true);
        return continueOrDrop(escape, keys, buttonFromKeys);
    }
    STDMETHODIMP GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

private:
    LoopSeen* seen;
    const bool buttonFromKeys;
};

struct DragThreadState {
    const SinkDragScript* script = nullptr;
    LoopSeen loop;
    std::atomic<bool> dragDone{false};
    HRESULT result = E_FAIL;
    DWORD effect = DROPEFFECT_NONE;
    DWORD thread = 0;
};

// The drag of the state's script, run by the process's drag thread on a press on its window.
void runDragOf(DragThreadState* state) {
    if (state->dragDone) return;
    // The script is the caller's, read only here, before the drag can outlive its bound.
    Microsoft::WRL::ComPtr<IDataObject> data = state->script->object();
    DropSource source(&state->loop, state->script->buttonFromKeys);
    state->result = DoDragDrop(data.Get(), &source, DROPEFFECT_COPY, &state->effect);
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
    DragThreadGuard(const std::shared_ptr<DragThreadState>& shared, SinkDragOutcome* outcome)
        : state(shared.get()) {
        DragWindowThread& thread = DragWindowThread::get();
        if (thread.window() == nullptr) outcome->failures.push_back("no drag thread");
        state->thread = thread.threadId();
        thread.arm([shared] { runDragOf(shared.get()); });
        keepCursorOff(RECT{kSourceX, kSourceY, kSourceX + kSourceSize, kSourceY + kSourceSize});
        SetWindowPos(thread.window(), HWND_TOPMOST, kSourceX, kSourceY, kSourceSize, kSourceSize,
                     SWP_SHOWWINDOW | SWP_NOACTIVATE);
    }
    ~DragThreadGuard() {
        if (!state->dragDone) {
            mouseButton(false);
            keyboardKey(VK_ESCAPE, true);
            keyboardKey(VK_ESCAPE, false);
        }
        // The drag thread sets dragDone as DoDragDrop returns; a loop that never ends is left after 10 s.
        waitFor([&] { return state->dragDone.load(); },
                std::chrono::steady_clock::now() + std::chrono::seconds(10));
        DragWindowThread& thread = DragWindowThread::get();
        ShowWindow(thread.window(), SW_HIDE);
        thread.arm({});
    }

private:
    DragThreadState* state;
};

std::string narrowed(const wchar_t* text) {
    std::string out;
    for (; *text != L'\0'; ++text)
        out += *text < 128 ? static_cast<char>(*text) : '?';
    return out;
}

// Who holds the mouse and the keys, as the drag thread and the desktop see them.
std::string describeLoop(const DragThreadState& state, int continuesAtRelease, const DropSink& sink) {
    std::ostringstream text;
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(state.thread, &info);
    DWORD foregroundProcess = 0;
    const DWORD foregroundThread = GetWindowThreadProcessId(GetForegroundWindow(), &foregroundProcess);
    POINT cursor{};
    GetCursorPos(&cursor);
    DWORD underProcess = 0;
    GetWindowThreadProcessId(WindowFromPoint(cursor), &underProcess);
    wchar_t image[MAX_PATH] = L"?";
    if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, foregroundProcess)) {
        DWORD length = MAX_PATH;
        QueryFullProcessImageNameW(process, 0, image, &length);
        CloseHandle(process);
    }
    text << state.loop.continues.load() - continuesAtRelease
         << " QueryContinueDrag calls since the release, the last with keys " << std::hex
         << state.loop.keys.load() << std::dec << "; the drag thread " << state.thread << " has capture "
         << info.hwndCapture << ", active " << info.hwndActive << ", flags " << std::hex << info.flags
         << std::dec << "; the foreground is thread " << foregroundThread << " of process "
         << foregroundProcess << " " << narrowed(image) << " (this one " << GetCurrentProcessId()
         << ", the sink " << GetProcessId(sink.process()) << "); the button is "
         << ((GetAsyncKeyState(VK_LBUTTON) & 0x8000) ? "down" : "up") << "; the cursor at " << cursor.x << ","
         << cursor.y << " over a window of process " << underProcess;
    return text.str();
}

} // namespace

SinkDragOutcome dragIntoSink(const SinkDragScript& script) {
    SinkDragOutcome outcome;
    DropSink sink(script.name, script.sinkAt.x, script.sinkAt.y, script.sink);
    const auto deadline = std::chrono::steady_clock::now() + script.timeout;
    {
        // Shared with the press's task, which holds it while DoDragDrop runs: a drag left running after
        // its bound still writes into it.
        const auto shared = std::make_shared<DragThreadState>();
        DragThreadState& state = *shared;
        state.script = &script;
        DragThreadGuard guard(shared, &outcome);
        if (!sink.waitReady(std::chrono::seconds(20))) {
            outcome.failures.push_back("the sink was not ready: " + sink.describe());
        } else {
            // Press on the source window: its thread starts the drag.
            const POINT press{kSourceX + kSourceSize / 2, kSourceY + kSourceSize / 2};
            // A press that reached whatever lay there before the window did starts nothing: press again.
            bool started = false;
            std::string notPressed;
            for (int attempt = 0; attempt < 10 && !started; ++attempt) {
                mouseButton(false);
                const auto pressDeadline =
                    std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(2));
                notPressed = pressAt(press, DragWindowThread::get().window(), std::chrono::seconds(2));
                started =
                    notPressed.empty() && waitFor([&] { return state.loop.running.load(); }, pressDeadline);
            }
            if (!started) {
                outcome.failures.push_back("DoDragDrop did not start" +
                                           (notPressed.empty() ? std::string() : ": " + notPressed));
            } else {
                // Onto the sink in steps, and let go once it answered a DragOver with the cursor there.
                const SinkSeen before = sink.seen();
                const std::string notReleased = dropOnto(press, sink.centre(), sink, nullptr,
                                                         std::chrono::seconds(20), script.beforeRelease);
                const int continuesAtRelease = state.loop.continues.load();
                if (!notReleased.empty()) {
                    outcome.failures.push_back(notReleased);
                } else if (!waitFor([&] { return state.dragDone.load(); }, deadline)) {
                    outcome.failures.push_back(
                        "the drag did not end: " + describeLoop(state, continuesAtRelease, sink) + "; " +
                        sink.describe());
                } else if (!sink.waitDropOrLeave(before, std::chrono::milliseconds(0))) {
                    outcome.failures.push_back("the drag ended with neither a Drop nor a DragLeave: " +
                                               sink.describe());
                }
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
        outcome.failures.push_back("the sink did not finish: " + sink.describe()); // killed as the sink goes
    }
    std::istringstream report(sink.report());
    for (std::string line; std::getline(report, line);)
        outcome.report.push_back(line);
    if (script.sink.folder.empty()) {
        // The sink's own folder: nobody else knows it.
        removeTree(sink.folder());
        DeleteFileW((sink.folder() + L".report").c_str());
    }
    return outcome;
}

} // namespace host
