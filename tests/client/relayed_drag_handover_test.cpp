// The hand-over of a server drag start to the source-proxy thread: the gate lets the drag through, and
// right then the source-proxy thread enters a call into the data-transfer driver that waits for channel
// data (as a late read of an application that still holds a remote object does). The thread that
// delivers channel data must not wait on it, and the drag start is handled once the call has returned.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <future>
#include <thread>

#include "client/ClientSession.h"
#include "client/DnD.h"
#include "client/SourceProxyInput.h"
#include "client/SourceProxyWindow.h"
#include "client/data/DataTransferBridge.h"
#include "doubles/vdxfr/XfrDoubleClient.h"
#include "support/ImportPatch.h"

namespace client_tests {
namespace {

constexpr uint64_t kObject = 0x5150;

// This program's PostMessageW and SendMessageW, which the module's objects linked into it use too: the
// hand-over of a drag start first makes the source-proxy thread enter the held driver call.
struct HandOverHook {
    static inline std::atomic<bool> armed{false};
    static inline std::atomic<HWND> proxy{nullptr};
    static inline ImportPatch* post = nullptr;
    static inline ImportPatch* send = nullptr;

    static void holdTheSourceProxyThread(HWND window, UINT message) {
        if (message != WM_DND_SIMULATE_DRAG || window != proxy.load() || !armed.exchange(false)) return;
        post->original<decltype(&PostMessageW)>()(window, WM_DND_MOUSE_LEAVE, 0, 0);
        // Woken by the double once the source-proxy thread is held inside its read.
        XfrDouble::get().waitStalled(1, 5000);
    }
    static BOOL WINAPI posted(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        holdTheSourceProxyThread(window, message);
        return post->original<decltype(&PostMessageW)>()(window, message, wParam, lParam);
    }
    static LRESULT WINAPI sent(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        holdTheSourceProxyThread(window, message);
        return send->original<decltype(&SendMessageW)>()(window, message, wParam, lParam);
    }
};

// On the source-proxy thread: a read that the double holds until the test lets it go.
void heldRead(uint64_t) {
    char buffer[16];
    uint32_t read = 0;
    DataTransferBridge::streamRead(1, buffer, sizeof buffer, &read);
}

std::atomic<DWORD> handledOn{0};

// On the source-proxy thread: the drag start is handled without touching the desktop.
void giveUp(HWND window) {
    handledOn = GetCurrentThreadId();
    abandonRelayedDrag(window);
}

class RelayedDragHandoverTest : public ClientSessionTest {
protected:
    void SetUp() override {
        ClientSessionTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ensureClientRunning());
        XfrDouble::get().reset();
        peer().clearReceived();
    }
    void TearDown() override {
        XfrDouble::get().reset(); // also lets go of a read still held
        ClientSessionTest::TearDown();
    }
};

TEST_F(RelayedDragHandoverTest, TheDeliveringThreadNeverWaitsOnASourceProxyThreadHeldInTheDriver) {
    XfrDoubleFault stall{};
    stall.call = XfrCallRead;
    stall.times = 1;
    stall.stall = 1;
    XfrDouble::get().addFault(stall);

    struct Handlers {
        const SourceProxyHandlers real = setSourceProxyHandlers({});
        ~Handlers() { setSourceProxyHandlers(real); }
    } handlers;
    SourceProxyHandlers replaced = handlers.real;
    replaced.mouseLeave = &heldRead;
    replaced.simulateDrag = &giveUp;
    setSourceProxyHandlers(replaced);
    ImportPatch post(GetModuleHandleW(nullptr), "USER32.dll", "PostMessageW",
                     reinterpret_cast<const void*>(&HandOverHook::posted));
    ImportPatch send(GetModuleHandleW(nullptr), "USER32.dll", "SendMessageW",
                     reinterpret_cast<const void*>(&HandOverHook::sent));
    ASSERT_TRUE(post.active() && send.active());
    HandOverHook::post = &post;
    HandOverHook::send = &send;
    HandOverHook::proxy = DnD::sourceProxyWindow();
    HandOverHook::armed = true;
    handledOn = 0;

    const uint32_t formats[] = {0xD002};
    auto delivered =
        std::async(std::launch::async, [&] { DnD::onDragEnter(kObject, MK_LBUTTON, 1, 2, 1, 1, formats); });
    const bool returned = delivered.wait_for(2s) == std::future_status::ready;
    const bool held = !HandOverHook::armed && XfrDouble::get().waitStalled(1, 0);
    XfrDouble::get().release(); // the driver answers
    EXPECT_TRUE(held) << "the source-proxy thread never entered the driver";
    EXPECT_TRUE(returned) << "the delivering thread waited on the source-proxy thread held in the driver";
    ASSERT_EQ(delivered.wait_for(10s), std::future_status::ready);
    EXPECT_NO_THROW(delivered.get());

    // Handled on the source-proxy thread once the read returned, and ended on the server.
    const auto complete = peer().waitFor(host::kDragComplete, 5s);
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->object, kObject);
    EXPECT_EQ(handledOn.load(), GetWindowThreadProcessId(DnD::sourceProxyWindow(), nullptr));
}

} // namespace
} // namespace client_tests
