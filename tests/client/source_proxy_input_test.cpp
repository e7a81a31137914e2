// The synthesised press on a real source-proxy window: the window comes up topmost under the cursor, the
// cursor is confined to it, the engine ignores simulated mouse events for exactly the length of the input,
// and the press comes back to the window. A press that no accepted drag start asked for starts nothing.
#include <gtest/gtest.h>

#include <windows.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "client/ClientSession.h"
#include "client/DnD.h"
#include "client/DropSourceProxy.h"
#include "client/RelayedDragGate.h"
#include "client/SourceProxyInput.h"
#include "client/SourceProxyWindow.h"
#include "host/DesktopInput.h"
#include "support/ImportHooks.h"
#include "support/MessageLoopThread.h"
#include "support/TraceSink.h"
#include "support/TraceSiteCheck.h"

namespace client_tests {
namespace {

struct Pressed {
    std::mutex mutex;
    std::promise<void> arrived;
    bool seen = false;
    int x = -1, y = -1;
    UINT keyFlags = 0;
    RECT clipAtPress{};
};
Pressed* pressed = nullptr;
std::promise<HWND>* created = nullptr;

void recordPress(HWND, BOOL, int x, int y, UINT keyFlags) {
    std::lock_guard lock(pressed->mutex);
    if (pressed->seen) return;
    pressed->seen = true;
    pressed->x = x;
    pressed->y = y;
    pressed->keyFlags = keyFlags;
    GetClipCursor(&pressed->clipAtPress);
    pressed->arrived.set_value();
}

// A source-proxy window of the test's own: the real input handlers, a recording press when asked. The
// window's thread is ended within a bound, also when its window never appeared.
class SourceProxyInputTest : public ClientSessionTest {
protected:
    void startWindow(bool recordPresses) {
        // The client's own window thread takes its handlers at its start: let it start first.
        ASSERT_NO_FATAL_FAILURE(ensureClientRunning());
        SourceProxyHandlers handlers{};
        handlers.windowCreated = [](HWND window) { created->set_value(window); };
        handlers.simulateDrag = &simulateDrag;
        handlers.leftButtonDown = recordPresses ? &recordPress : &onDndLButtonDown;
        previous = setSourceProxyHandlers(handlers);
        restore = true;
        created = createdWindow;
        pressed = press;
        thread = std::make_unique<MessageLoopThread>(
            [] { return StartDndSrcProxyThread(GetModuleHandleW(nullptr), 0, 0); });
        auto future = createdWindow->get_future();
        ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
        window = future.get();
        SendMessageW(window, WM_NULL, 0, 0); // answered once the creation has ended
    }
    void TearDown() override {
        // WM_CLOSE ends its loop; without a window, a quit does.
        const bool ended = !thread || thread->stop(window, 5s);
        EXPECT_TRUE(ended) << "the window thread did not end within 5 s";
        if (restore) setSourceProxyHandlers(previous);
        if (ended) {
            delete createdWindow;
            delete press;
        } // else the thread still runs with them: left to it
        ClipCursor(nullptr);
        RelayedDragGate::end();
        ClientSessionTest::TearDown();
    }

    std::promise<HWND>* createdWindow = new std::promise<HWND>;
    Pressed* press = new Pressed;
    SourceProxyHandlers previous{};
    bool restore = false;
    std::unique_ptr<MessageLoopThread> thread;
    HWND window = nullptr;
};

TEST_F(SourceProxyInputTest, TheWindowComesUpUnderTheCursorAndThePressComesBack) {
    ASSERT_NO_FATAL_FAILURE(startWindow(true));
    ASSERT_TRUE(host::cursorTo({500, 400}, 5s));
    const size_t mark = engine().requests().size();
    TraceSink sink;

    EXPECT_EQ(SendMessageW(window, WM_DND_SIMULATE_DRAG, 0, 0), 0);

    RECT rect{};
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, 450);
    EXPECT_EQ(rect.top, 350);
    EXPECT_EQ(rect.right, 550);
    EXPECT_EQ(rect.bottom, 450);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST);

    const auto settings = engine().settings(mark);
    ASSERT_EQ(settings.size(), 2u);
    EXPECT_EQ(settings[0].infoClass, static_cast<uint32_t>(host::kClassIgnoreSimulatedMouse));
    EXPECT_EQ(settings[0].value, 1u);
    EXPECT_EQ(settings[1].infoClass, static_cast<uint32_t>(host::kClassIgnoreSimulatedMouse));
    EXPECT_EQ(settings[1].value, 0u);
    const DWORD windowThread = GetWindowThreadProcessId(window, nullptr);
    EXPECT_EQ(settings[0].threadId, windowThread);
    EXPECT_EQ(settings[1].threadId, windowThread);

    // Three records, each accepted, around the normalised point.
    const auto sends = sink.find(TraceFileId::SourceProxyInput, 22);
    ASSERT_EQ(sends.size(), 3u);
    for (const auto& s : sends)
        EXPECT_EQ(s.u32(1), 1u);
    const auto point = sink.find(TraceFileId::SourceProxyInput, 20);
    ASSERT_EQ(point.size(), 1u);
    EXPECT_EQ(point[0].u32(1), 500u);
    EXPECT_EQ(point[0].u32(2), 400u);

    ASSERT_EQ(press->arrived.get_future().wait_for(5s), std::future_status::ready) << "no press arrived";
    std::lock_guard lock(press->mutex);
    // Scaled by 65535 and truncated, the point may land a pixel short of the centre.
    EXPECT_NEAR(press->x, 50, 1) << "the centre of the window's client area";
    EXPECT_NEAR(press->y, 50, 1);
    EXPECT_TRUE(press->keyFlags & MK_LBUTTON);
    EXPECT_EQ(press->clipAtPress.left, 450) << "confined to the window until the press";
    EXPECT_EQ(press->clipAtPress.right, 550);
    ClipCursor(nullptr);
}

TEST_F(SourceProxyInputTest, AStrayPressReleasesTheCursorAndStartsNoDrag) {
    ASSERT_NO_FATAL_FAILURE(startWindow(false));
    RECT box{0, 0, 100, 100};
    ASSERT_TRUE(ClipCursor(&box));
    // Only the module's own call shows the release: Wine may drop a confinement by itself.
    ClipCursorHook clip(GetModuleHandleW(nullptr));
    ASSERT_TRUE(clip.active());
    TraceSink sink;
    EXPECT_EQ(SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 50)), 0);
    EXPECT_EQ(sink.find(TraceFileId::SourceProxyInput, 25).size(), 1u) << "refused as a stray press";
    EXPECT_TRUE(sink.find(TraceFileId::DnD, 35).empty()) << "no drag started";
    const auto calls = clip.callsOn(GetWindowThreadProcessId(window, nullptr));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].confines) << "the confinement was released";
}

// Every trace site of the simulated input on the test's window, with no input reaching the desktop: the
// records are swallowed, and the placement, the desktop's size, DoDragDrop and the clock are this program's
// imports, replaced as each site needs.
TEST_F(SourceProxyInputTest, EachTraceSiteHasItsFlagLevelNameAndArguments) {
    ASSERT_NO_FATAL_FAILURE(startWindow(false));
    const HMODULE self = GetModuleHandleW(nullptr);
    SendInputHook input(self);
    SetWindowPosHook placement(self);
    SystemMetricsHook metrics(self);
    DoDragDropHook dragDrop(self);
    ASSERT_TRUE(input.active() && placement.active() && metrics.active() && dragDrop.active());
    input.setSwallowing(true);
    dragDrop.setCancelling(true);
    const auto& file = TraceFileId::SourceProxyInput;
    auto simulate = [&] {
        SendMessageW(window, WM_DND_SIMULATE_DRAG, 0, 0);
        ClipCursor(nullptr); // no drag start was accepted, so nothing gives this one up
    };
    auto unplaced = [&] {
        placement.setFailingMoves(true);
        SendMessageW(window, WM_DND_SIMULATE_DRAG, 0, 0);
        placement.setFailingMoves(false);
    };
    auto noDesktop = [&] {
        metrics.zero(SM_CXVIRTUALSCREEN);
        SendMessageW(window, WM_DND_SIMULATE_DRAG, 0, 0);
        metrics.zero(-1);
    };
    auto strayPress = [&] { SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 50)); };
    auto drag = [&] {
        ASSERT_EQ(RelayedDragGate::tryAccept(), RelayedDragGate::Refusal::None);
        DnD::getDropSourceProxy()->setActiveRemoteObjectWithFormats(0x77, {15});
        RelayedDragGate::pressSynthesised();
        SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 50));
        EXPECT_TRUE(peer().waitFor(host::kDragComplete, 5s));
    };
    // The clock moved on by `waited` after the drag start was accepted.
    auto acceptedEarlier = [&](uint64_t waited) {
        return [&, waited] {
            TickCountHook clock(self);
            ASSERT_TRUE(clock.active());
            ASSERT_EQ(RelayedDragGate::tryAccept(), RelayedDragGate::Refusal::None);
            clock.advance(waited);
            SendMessageW(window, WM_DND_SIMULATE_DRAG, 0, 0);
            EXPECT_TRUE(peer().waitFor(host::kDragComplete, 5s)) << "not given up";
        };
    };
    auto stale = acceptedEarlier(RelayedDragGate::kPendingExpiryMs);
    auto expired = acceptedEarlier(RelayedDragGate::kPendingExpiryMs - 10);
    auto mouseLeave = [] { DndSrcProxy::onMouseLeave(0x10); };
    const TraceSite sites[] = {
        {"simulated drag entry", file, 10, KVT_ENTRYEXIT, 12, "simulateDrag", 1, simulate},
        {"simulated drag done", file, 11, KVT_ENTRYEXIT, 12, "simulateDrag", 5, simulate, "suuuu"},
        {"window not placed", file, 12, KVT_ERROR, 9, "simulateDrag", 1, unplaced},
        {"press entry", file, 14, KVT_ENTRYEXIT, 12, "onDndLButtonDown", 1, strayPress},
        {"press exit", file, 15, KVT_ENTRYEXIT, 12, "onDndLButtonDown", 1, drag},
        {"mouse leave entry", file, 16, KVT_ENTRYEXIT, 12, "onMouseLeave", 2, mouseLeave, "sq"},
        {"mouse leave exit", file, 17, KVT_ENTRYEXIT, 12, "onMouseLeave", 1, mouseLeave},
        {"point received", file, 20, KVT_INFO, 9, "simulateMouseDown", 3, simulate, "suu"},
        // Nine arguments: sent together in one field.
        {"point normalised", file, 21, KVT_INFO, 9, nullptr, 1, simulate},
        {"record sent", file, 22, KVT_INFO, 9, "simulateMouseDown", 3, simulate, "suu"},
        {"press synthesised", file, 23, KVT_ENTRYEXIT, 12, "simulateMouseDown", 1, simulate},
        {"desktop unreadable", file, 24, KVT_ERROR, 9, "simulateMouseDown", 3, noDesktop, "suu"},
        {"stray press", file, 25, KVT_INFO, 9, "onDndLButtonDown", 1, strayPress},
        {"drag start too old", file, 26, KVT_ERROR, 9, "simulateDrag", 1, stale},
        {"drag given up", file, 27, KVT_INFO, 9, "abandonRelayedDrag", 1, unplaced},
        {"press never came", file, 28, KVT_ERROR, 9, "pendingDragExpired", 1, expired},
    };
    for (const TraceSite& site : sites)
        expectTraceSite(site);
}

} // namespace
} // namespace client_tests
