// A server drag start that cannot become a local drag is given up at once on the client's own
// source-proxy thread: the server hears DragComplete with no effect, the cursor is let go, and the next
// drag start is taken. Each row makes one step of the hand-over fail through this program's imports,
// which the module's objects linked into it use.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>

#include "client/ClientSession.h"
#include "client/DnD.h"
#include "client/RelayedDragGate.h"
#include "client/SourceProxyWindow.h"
#include "support/ImportHooks.h"
#include "support/ImportPatch.h"

namespace client_tests {
namespace {

// Whether a window was made visible while the watch lasted, as its own thread saw it: a show that is
// taken back at once is still seen.
class ShowWatch {
public:
    explicit ShowWatch(HWND window) {
        watched = window;
        shown = false;
        hook = SetWindowsHookExW(WH_CALLWNDPROCRET, &observe, nullptr,
                                 GetWindowThreadProcessId(window, nullptr));
        SendMessageW(window, WM_NULL, 0, 0); // the thread takes up a new hook with its next message
    }
    ~ShowWatch() {
        if (hook != nullptr) UnhookWindowsHookEx(hook);
    }
    ShowWatch(const ShowWatch&) = delete;
    ShowWatch& operator=(const ShowWatch&) = delete;
    bool active() const { return hook != nullptr; }
    bool wasShown() const { return shown.load(); }

private:
    static LRESULT CALLBACK observe(int code, WPARAM wParam, LPARAM lParam) {
        const auto* message = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
        if (code == HC_ACTION && message->hwnd == watched.load()) {
            // The system drops SWP_SHOWWINDOW for a window that is visible already.
            if (message->message == WM_WINDOWPOSCHANGED &&
                (reinterpret_cast<const WINDOWPOS*>(message->lParam)->flags & SWP_SHOWWINDOW) != 0)
                shown = true;
            if (message->message == WM_SHOWWINDOW && message->wParam != FALSE) shown = true;
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    static inline std::atomic<HWND> watched{nullptr};
    static inline std::atomic<bool> shown{false};
    HHOOK hook = nullptr;
};

// A drag start that waited for the source-proxy thread longer than a drag start may: the clock moves on
// by the whole expiry as the delivering thread hands it over.
struct LateHandOver {
    static inline std::atomic<bool> armed{false};
    static inline ImportPatch* post = nullptr;
    static inline TickCountHook* clock = nullptr;

    static BOOL WINAPI posted(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_DND_SIMULATE_DRAG && armed.load())
            clock->advance(RelayedDragGate::kPendingExpiryMs);
        return post->original<decltype(&PostMessageW)>()(window, message, wParam, lParam);
    }
};

class RelayedDragGiveUpTest : public ClientSessionTest {
protected:
    void SetUp() override {
        ClientSessionTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ensureClientRunning());
        window = DnD::sourceProxyWindow();
        // Hidden, as every relayed drag leaves it; the client shows it once, as its creation ends, which
        // the window's thread has done once it answers.
        SendMessageW(window, WM_NULL, 0, 0);
        ShowWindow(window, SW_HIDE);
        peer().clearReceived();
    }
    void TearDown() override {
        LateHandOver::armed = false;
        // A drag that was not given up must not refuse the next test's drag starts, nor hold the cursor.
        RelayedDragGate::end();
        ClipCursor(nullptr);
        ShowWindow(window, SW_HIDE);
        ClientSessionTest::TearDown();
    }

    HWND window = nullptr;
};

TEST_F(RelayedDragGiveUpTest, ADragStartThatCannotBecomeALocalDragEndsAtOnceAndTheNextIsTaken) {
    const HMODULE self = GetModuleHandleW(nullptr);
    SetWindowPosHook placement(self);
    SendInputHook input(self);
    TickCountHook clock(self);
    ImportPatch post(self, "USER32.dll", "PostMessageW",
                     reinterpret_cast<const void*>(&LateHandOver::posted));
    ASSERT_TRUE(placement.active() && input.active() && clock.active() && post.active());
    LateHandOver::post = &post;
    LateHandOver::clock = &clock;

    struct Row {
        const char* name;
        std::function<void(bool)> fault;
        int inputCalls; // SendInput calls of one drag start
        bool shown;     // whether the window came up
    };
    const Row rows[] = {
        {"the window cannot be shown", [&](bool on) { placement.setFailingRaises(on); }, 0, false},
        {"the press cannot be sent", [&](bool on) { input.setRefusing(on); }, 3, true},
        // Input that would be sent is swallowed: a press would start a real drag on the desktop.
        {"the drag start is too old",
         [&](bool on) {
             input.setSwallowing(on);
             LateHandOver::armed = on;
         },
         0, false},
    };
    const DWORD windowThread = GetWindowThreadProcessId(window, nullptr);
    uint64_t object = 0x6A00;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.fault(true);
        // The drag start, then the next one with the same fault: it is taken (a refused one is never
        // answered) and given up in the same way.
        for (const char* which : {"the drag start", "the next drag start"}) {
            SCOPED_TRACE(which);
            ++object;
            ClipCursorHook clip(self);
            ASSERT_TRUE(clip.active());
            ShowWatch watch(window);
            ASSERT_TRUE(watch.active());
            const int callsBefore = input.calls();
            peer().send(host::encode::dragStart(peer().nextSeq(), object, MK_LBUTTON, 1, 2, DROPEFFECT_COPY,
                                                {0xD002, 0xD003}));
            const auto complete = peer().waitFor(host::kDragComplete, 1s);
            ASSERT_TRUE(complete) << "not given up within a second";
            EXPECT_EQ(complete->object, object);
            EXPECT_EQ(complete->effect, static_cast<uint32_t>(DROPEFFECT_NONE));
            const auto calls = clip.callsOn(windowThread);
            ASSERT_FALSE(calls.empty()) << "the cursor was never let go";
            EXPECT_FALSE(calls.back().confines) << "the cursor is left confined";
            EXPECT_EQ(input.calls() - callsBefore, row.inputCalls);
            EXPECT_EQ(watch.wasShown(), row.shown);
            EXPECT_FALSE(IsWindowVisible(window));
        }
        row.fault(false);
    }
}

} // namespace
} // namespace client_tests
