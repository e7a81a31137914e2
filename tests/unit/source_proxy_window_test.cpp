// The source-proxy window on its own thread, with a recording table of handlers in place of the
// controller's: each private message reaches its handler on the window's thread with its arguments, and
// what the procedure returns passes through a 32-bit signed result.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <objbase.h>

#include "client/SourceProxyWindow.h"
#include "support/ImportHooks.h"
#include "support/MessageLoopThread.h"
#include "support/TraceSink.h"
#include "support/TraceSiteCheck.h"

namespace {

using namespace std::chrono_literals;

// What the handlers saw and what they shall answer. They run on the window's thread while the test
// reads from its own, so the handlers take the mutex before they touch the record.
struct Recorded {
    std::mutex mutex;
    HWND created = nullptr;
    DWORD createdOn = 0;
    std::vector<DWORD> threads;
    int simulated = 0;
    std::vector<uint64_t> mouseLeaves;
    std::vector<std::pair<HWND, bool>> adds;
    std::vector<HWND> revokes;
    int x = 0, y = 0;
    UINT keyFlags = 0;
    int presses = 0;
    HRESULT answer = S_OK;
    bool throwOnSimulate = false;
    // Can be fulfilled once: a second window made with the same record would make set_value throw.
    // A further window therefore needs handlers of its own, as windowLife() has.
    std::promise<HWND> window;
};
// The handlers capture nothing, so they find the record of the current test through this pointer.
// It must be set before a window thread starts and stay valid until that thread has ended.
Recorded* recorded = nullptr;

// The caller must hold the record's mutex, since this appends to a shared vector.
void note() {
    recorded->threads.push_back(GetCurrentThreadId());
}

// Filled by position, so the order of the lambdas must follow the members of SourceProxyHandlers:
// window created, simulated drag, press, mouse leave, add target, revoke target. The first one
// keeps its thread in createdOn instead of the threads list.
const SourceProxyHandlers kRecording{
    [](HWND window) {
        std::lock_guard lock(recorded->mutex);
        recorded->created = window;
        recorded->createdOn = GetCurrentThreadId();
        recorded->window.set_value(window);
    },
    [](HWND) {
        std::lock_guard lock(recorded->mutex);
        note();
        ++recorded->simulated;
        // Thrown after the count went up, so a call that throws is still counted; the lock is
        // released as the exception passes.
        if (recorded->throwOnSimulate) throw std::runtime_error("showWindow: SetWindowPos failed.");
    },
    [](HWND, BOOL, int x, int y, UINT keyFlags) {
        std::lock_guard lock(recorded->mutex);
        note();
        recorded->x = x;
        recorded->y = y;
        recorded->keyFlags = keyFlags;
        ++recorded->presses;
    },
    [](uint64_t window) {
        std::lock_guard lock(recorded->mutex);
        note();
        recorded->mouseLeaves.push_back(window);
    },
    [](HWND window, bool seamless) {
        std::lock_guard lock(recorded->mutex);
        note();
        recorded->adds.emplace_back(window, seamless);
        return recorded->answer;
    },
    [](HWND window) {
        std::lock_guard lock(recorded->mutex);
        note();
        recorded->revokes.push_back(window);
        return recorded->answer;
    },
};

// Starts the window thread at a point and stops it through WM_CLOSE at the end, within a bound.
class SourceProxyWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The record and the handlers must be in place before the thread starts, because the
        // window may be created at once.
        recorded = record;
        previous = setSourceProxyHandlers(kRecording);
        thread = std::make_unique<MessageLoopThread>(
            [] { return StartDndSrcProxyThread(GetModuleHandleW(nullptr), 200, 150); });
        // It does not matter whether the window was made before this line: the promise keeps the
        // value for a future taken later.
        auto created = record->window.get_future();
        // A failure here skips the test's body but not TearDown, which then stops the thread with
        // a null window.
        ASSERT_EQ(std::future_status::ready, created.wait_for(5s)) << "no window within 5 s";
        window = created.get();
        // Recorded before the window is shown: wait for the end of its creation.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!IsWindowVisible(window) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(IsWindowVisible(window)) << "not shown within 5 s";
        SendMessageW(window, WM_NULL, 0, 0); // answered from the message loop, after the creation ended
    }
    void TearDown() override {
        // Ended by WM_CLOSE, or by a quit when no window appeared.
        const bool ended = thread->stop(window, 5s);
        EXPECT_TRUE(ended) << "the window thread did not end within 5 s";
        // Put back after the thread was asked to stop, so that messages handled during the close
        // still meet the recording table.
        setSourceProxyHandlers(previous);
        if (ended) {
            recorded = nullptr;
            delete record;
        } // else the thread still runs with the record: left to it
    }
    // Gives 0 once the window is destroyed, so a test that closes the window must ask for the
    // thread beforehand.
    DWORD windowThread() const { return GetWindowThreadProcessId(window, nullptr); }

    // A plain pointer, not an owner: if the thread does not end in time, the record has to outlive
    // the fixture, because the handlers may still write to it.
    Recorded* record = new Recorded;
    SourceProxyHandlers previous{};
    std::unique_ptr<MessageLoopThread> thread;
    HWND window = nullptr;
};

TEST_F(SourceProxyWindowTest, APopupAtTheStartPointWithItsClassAndTitle) {
    wchar_t text[64] = {};
    GetClassNameW(window, text, 64);
    EXPECT_STREQ(L"TslDnDSourceProxy", text);
    GetWindowTextW(window, text, 64);
    EXPECT_STREQ(L"TslDnDSourceProxy", text);
    // The system adds WS_CLIPSIBLINGS to every popup.
    EXPECT_EQ(static_cast<LONG>(WS_POPUP | 0x20 | WS_VISIBLE),
              GetWindowLongW(window, GWL_STYLE) & ~static_cast<LONG>(WS_CLIPSIBLINGS));
    RECT rect{};
    GetWindowRect(window, &rect);
    EXPECT_EQ(200, rect.left);
    EXPECT_EQ(150, rect.top);
    EXPECT_EQ(100, rect.right - rect.left);
    EXPECT_EQ(100, rect.bottom - rect.top);
    EXPECT_NE(GetCurrentThreadId(), record->createdOn);
    EXPECT_EQ(windowThread(), record->createdOn) << "recorded by the thread that created it";
}

TEST_F(SourceProxyWindowTest, EachPrivateMessageReachesItsHandlerOnTheWindowThread) {
    EXPECT_EQ(0, SendMessageW(window, WM_DND_SIMULATE_DRAG, 0, 0));
    ASSERT_TRUE(PostMessageW(window, WM_DND_MOUSE_LEAVE, 0x1234, 0));
    EXPECT_EQ(0, SendMessageW(window, WM_DND_ADD_DROP_TARGET, 0, 0x51));
    EXPECT_EQ(0, SendMessageW(window, WM_DND_ADD_DROP_TARGET, 2, 0x52));
    EXPECT_EQ(0, SendMessageW(window, WM_DND_REVOKE_DROP_TARGET, 1, 0x52));
    // MAKELPARAM packs -5 as the low word 0xFFFB, which gives lParam 0x0007FFFB. The procedure has
    // to widen that word as a signed 16-bit value; taken as unsigned, x would arrive as 65531.
    EXPECT_EQ(0, SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, MAKELPARAM(-5, 7)));

    std::lock_guard lock(record->mutex);
    EXPECT_EQ(1, record->simulated);
    EXPECT_EQ(std::vector<uint64_t>{0x1234}, record->mouseLeaves) << "posted before the sends that follow";
    ASSERT_EQ(2u, record->adds.size());
    // 0x51 and 0x52 are mere numbers, not windows; the recording handlers just store them.
    EXPECT_EQ(reinterpret_cast<HWND>(0x51), record->adds[0].first);
    EXPECT_FALSE(record->adds[0].second) << "wParam 0: the session window, not seamless";
    EXPECT_TRUE(record->adds[1].second) << "any nonzero wParam: seamless";
    EXPECT_EQ(std::vector<HWND>{reinterpret_cast<HWND>(0x52)}, record->revokes);
    EXPECT_EQ(1, record->presses);
    EXPECT_EQ(-5, record->x) << "the signed low half of lParam";
    EXPECT_EQ(7, record->y);
    EXPECT_EQ(static_cast<UINT>(MK_LBUTTON | MK_SHIFT), record->keyFlags);
    // Holds one entry for each handler call after the creation: one simulated drag, one mouse
    // leave, two adds, one revoke and one press.
    for (DWORD id : record->threads)
        EXPECT_EQ(windowThread(), id);
}

TEST_F(SourceProxyWindowTest, ARegistrationFailureComesBackSignExtended) {
    record->answer = DRAGDROP_E_ALREADYREGISTERED;
    const LRESULT added = SendMessageW(window, WM_DND_ADD_DROP_TARGET, 1, 0x51);
    // DRAGDROP_E_ALREADYREGISTERED is 0x80040101, negative as a 32-bit HRESULT. Widened with its
    // sign to a 64-bit LRESULT it becomes 0xFFFFFFFF80040101; widened as unsigned, the upper half
    // would be zero and the sender would see a positive number.
    EXPECT_EQ(static_cast<LRESULT>(0xFFFFFFFF80040101ull), added);
    const LRESULT revoked = SendMessageW(window, WM_DND_REVOKE_DROP_TARGET, 1, 0x51);
    EXPECT_EQ(static_cast<LRESULT>(static_cast<int32_t>(DRAGDROP_E_ALREADYREGISTERED)), revoked);
}

TEST_F(SourceProxyWindowTest, ARevokeOfANonSeamlessWindowIsRefusedAndTheThreadGoesOn) {
    // Revoking asks for exactly 1, unlike adding, where 2 counts as seamless too. Both 0 and 2 are
    // refused here, with the answer 0 and without a call of the handler.
    for (WPARAM wParam : {WPARAM{0}, WPARAM{2}}) {
        // A new sink for each value, so that the count of one below belongs to this send alone.
        TraceSink sink;
        EXPECT_EQ(0, SendMessageW(window, WM_DND_REVOKE_DROP_TARGET, wParam, 0x51)) << wParam;
        const auto traced = sink.find(TraceFileId::WindowUtilities, 29);
        ASSERT_EQ(1u, traced.size()) << wParam;
        EXPECT_EQ("Revoke msg only supports seamless window. errorCode=242, hr=0x80004005", traced[0].str(1));
    }
    EXPECT_TRUE(record->revokes.empty());
    EXPECT_EQ(0, SendMessageW(window, WM_DND_SIMULATE_DRAG, 0, 0));
    EXPECT_EQ(1, record->simulated) << "still serving messages";
}

TEST_F(SourceProxyWindowTest, AThrowingHandlerIsTracedAndAnswersZero) {
    record->throwOnSimulate = true;
    TraceSink sink;
    // The exception must end inside the window procedure: its text goes to the trace and the
    // sender gets 0.
    EXPECT_EQ(0, SendMessageW(window, WM_DND_SIMULATE_DRAG, 0, 0));
    const auto traced = sink.find(TraceFileId::WindowUtilities, 30);
    ASSERT_EQ(1u, traced.size());
    EXPECT_EQ("showWindow: SetWindowPos failed.", traced[0].str(1));
    record->throwOnSimulate = false;
    // A second send shows that the thread outlived the exception. The count of 2 below includes
    // the call that threw.
    EXPECT_EQ(0, SendMessageW(window, WM_DND_SIMULATE_DRAG, 0, 0));
    EXPECT_EQ(2, record->simulated);
}

TEST_F(SourceProxyWindowTest, TheTaskbarButtonMessageRemovesTheButtonAgain) {
    // Registering the same text again gives the same number, so the test can send the very message
    // the procedure listens for. Registered messages lie from 0xC000 upwards, and 0 would mean a
    // failure.
    const UINT id = RegisterWindowMessageW(L"TaskbarButtonCreated");
    ASSERT_GE(id, 0xC000u);
    TraceSink sink;
    EXPECT_EQ(0, SendMessageW(window, id, 0, 0));
    const auto traced = sink.find(TraceFileId::SourceProxyWindow, 26);
    ASSERT_EQ(1u, traced.size()) << "DeleteTab ran for the registered message";
    EXPECT_EQ("hideTaskbarButton", traced[0].str(0));
}

TEST_F(SourceProxyWindowTest, CloseEndsTheThreadAndReleasesTheCursor) {
    // Wine drops a confinement when its window goes: only the module's own call shows the release.
    ClipCursorHook clip(GetModuleHandleW(nullptr));
    ASSERT_TRUE(clip.active());
    // Taken now, because the window is gone by the time the recorded calls are looked up.
    const DWORD owner = windowThread();
    RECT box{200, 150, 300, 250};
    ASSERT_TRUE(ClipCursor(&box));
    TraceSink sink;
    ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    ASSERT_TRUE(thread->waitEnded(5s)) << "WM_DESTROY posts the quit that ends the loop";
    EXPECT_EQ(0, thread->result());
    EXPECT_FALSE(IsWindow(window));
    // The test calls ClipCursor itself, but on its own thread; asking for the calls of the
    // window's thread leaves those out.
    const auto released = clip.callsOn(owner);
    ASSERT_EQ(1u, released.size());
    EXPECT_FALSE(released[0].confines) << "the confinement was released";
    EXPECT_EQ(1u, sink.find(TraceFileId::SourceProxyWindow, 22).size());
    // Lifts the test's own confinement, should it still be in force.
    ClipCursor(nullptr);
}

// Written on the window's thread by a handler and polled by windowLife() on the caller's.
std::atomic<HWND> madeWindow{nullptr};

// A whole life of another source-proxy window thread: started, its window shown, closed.
void windowLife() {
    // Has just the creation handler. The table is replaced until the end of this function, so no
    // private message may be sent to a source-proxy window in the meantime.
    SourceProxyHandlers noting{};
    noting.windowCreated = [](HWND window) { madeWindow = window; };
    const SourceProxyHandlers before = setSourceProxyHandlers(noting);
    // Cleared before the thread starts: this function runs several times in one test, and the
    // handle of an earlier window must not satisfy the wait below.
    madeWindow = nullptr;
    MessageLoopThread thread([] { return StartDndSrcProxyThread(GetModuleHandleW(nullptr), 300, 300); });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while ((madeWindow == nullptr || !IsWindowVisible(madeWindow)) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(madeWindow != nullptr && IsWindowVisible(madeWindow)) << "no window within 5 s";
    EXPECT_TRUE(thread.stop(madeWindow, 5s));
    setSourceProxyHandlers(before);
}

TEST_F(SourceProxyWindowTest, EachTraceSiteHasItsFlagLevelNameAndArguments) {
    const auto& file = TraceFileId::SourceProxyWindow;
    // Runs on a thread of its own, so that the multithreaded apartment does not touch the test's
    // thread. The entry is traced although no window follows.
    auto withoutOle = [] {
        std::thread([] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED); // OleInitialize fails here
            StartDndSrcProxyThread(GetModuleHandleW(nullptr), 0, 0);
            CoUninitialize();
        }).join();
    };
    auto registered = [] { DndRegisterClass(GetModuleHandleW(nullptr)); };
    // Builds an action to be run later. The message and its parameters are captured by value
    // because this call has returned by then.
    auto send = [&](UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return [this, message, wParam, lParam] { SendMessageW(window, message, wParam, lParam); };
    };
    // CoCreateInstance fails on a thread without COM.
    auto withoutCom = [&] { std::thread([this] { hideTaskbarButton(window); }).join(); };
    const UINT taskbarButtonCreated = RegisterWindowMessageW(L"TaskbarButtonCreated");
    // Each row gives a label, the trace file, the message number, flag, level, function name,
    // argument count and the action that provokes it. The closing string has one letter per
    // argument, as in "suuu" for 4; rows without it have a single argument.
    const TraceSite sites[] = {
        {"thread entry", file, 10, KVT_ENTRYEXIT, 12, "StartDndSrcProxyThread", 1, withoutOle},
        {"class entry", file, 12, KVT_ENTRYEXIT, 12, "DndRegisterClass", 1, registered},
        {"class exit", file, 13, KVT_ENTRYEXIT, 12, "DndRegisterClass", 1, registered},
        {"window entry", file, 14, KVT_ENTRYEXIT, 12, "InitInstance", 1, windowLife},
        {"window created", file, 16, KVT_INFO, 9, "InitInstance", 2, windowLife, "sq"},
        {"press", file, 17, KVT_INFO, 9, "operator ()", 4, send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 6)),
         "suuu"},
        {"simulated drag", file, 18, KVT_INFO, 9, "operator ()", 1, send(WM_DND_SIMULATE_DRAG)},
        {"mouse leave", file, 21, KVT_INFO, 9, "operator ()", 1, send(WM_DND_MOUSE_LEAVE, 0x10)},
        {"window destroyed", file, 22, KVT_INFO, 9, "operator ()", 1, windowLife},
        {"no window for the taskbar", file, 23, KVT_ERROR, 9, "hideTaskbarButton", 1,
         [] { hideTaskbarButton(nullptr); }},
        {"no taskbar object", file, 24, KVT_ERROR, 9, "hideTaskbarButton", 2, withoutCom, "su"},
        {"taskbar button removed", file, 26, KVT_ENTRYEXIT, 12, "hideTaskbarButton", 2,
         send(taskbarButtonCreated), "su"},
    };
    for (const TraceSite& site : sites)
        expectTraceSite(site);
}

// Stands outside the fixture, whose SetUp fails when no window appears.
TEST(SourceProxyWindowThread, WithoutOleItCreatesNoWindow) {
    auto* record = new Recorded;
    recorded = record;
    const SourceProxyHandlers previous = setSourceProxyHandlers(kRecording);
    MessageLoopThread thread([] {
        // A multithreaded apartment makes OleInitialize fail on this thread.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const int exitCode = StartDndSrcProxyThread(GetModuleHandleW(nullptr), 0, 0);
        CoUninitialize();
        return exitCode;
    });
    // The thread should end by itself. Should it have made a window after all, that window is
    // closed, so that the failure does not leave a thread running.
    const bool ended = thread.waitEnded(5s) || thread.stop(record->created, 5s);
    // Restored before the assertion, which returns at once when it fails.
    setSourceProxyHandlers(previous);
    ASSERT_TRUE(ended) << "the thread runs on"; // the record is left to it
    EXPECT_EQ(0, thread.result());
    EXPECT_EQ(nullptr, record->created);
    recorded = nullptr;
    delete record;
}

} // namespace
