// One real OLE drag with the client's drop source: a source window and a target window of this desktop
// session, synthesised input, and the server peer hearing the feedback byte for byte. The button release
// drops; Escape cancels.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "client/ClientDoubles.h"
#include "client/ClientSession.h"
#include "client/DragDesktop.h"
#include "client/DropSourceProxy.h"
#include "host/DesktopInput.h"
#include "host/DragSteps.h"

namespace client_tests {
namespace {

constexpr RECT kSourcePlacement{100, 600, 200, 700};
constexpr RECT kTargetPlacement{600, 300, 800, 500};
constexpr POINT kOnSource{150, 650};
constexpr POINT kOnTarget{700, 400};
constexpr POINT kElsewhereOnTarget{720, 430};
constexpr POINT kOnNothing{1000, 900};

// No drag reports it: DoDragDrop's effect starts as this, so that what a test sees is what OLE wrote.
constexpr DWORD kEffectNotWritten = 0xA5A5A5A5u;

// What the source thread's DoDragDrop did; written on that thread before `finish`.
struct DragOutcome {
    std::atomic<bool> started{false};
    HRESULT result = E_UNEXPECTED;
    DWORD effect = kEffectNotWritten;
    DWORD threadId = 0;

    void finish() {
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_all();
    }
    bool waitFinished(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, timeout, [this] { return finished; });
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

// The buttons and keys up again, whatever a test left pressed.
struct InputRelease {
    ~InputRelease() {
        host::keyboardKey(VK_ESCAPE, false);
        host::mouseButton(false);
    }
};

// The two windows and their OLE threads, made once for the process: the drags of every test run between
// the same windows, as the client's drags run on one long-lived proxy window.
struct DragWindows {
    ComPtr<RecordingDropTarget> target = makeComObject<RecordingDropTarget>();
    WindowThread targetWindow{kTargetPlacement};
    // Set before each drag starts; read on the source thread when the press arrives.
    std::function<void()> onPress;
    WindowThread sourceWindow{kSourcePlacement, [this](HWND) {
                                  if (onPress) onPress();
                              }};

    static DragWindows& get() {
        // Never destroyed: its threads run until the process ends.
        static DragWindows* windows = [] {
            auto* made = new DragWindows();
            HRESULT registered = E_FAIL;
            made->targetWindow.run(
                [&] { registered = RegisterDragDrop(made->targetWindow.window(), made->target.Get()); });
            if (registered != S_OK) throw std::runtime_error("RegisterDragDrop failed");
            return made;
        }();
        return *windows;
    }
};

class DropSourceDragTest : public ClientSessionTest {
protected:
    void SetUp() override {
        ClientSessionTest::SetUp();
        session().ensureAllFeatures();
        source = makeComObject<DropSourceProxy>();
        data = shellDataObject({CF_HDROP});
        // A press on the source window starts the drag there, as the controller does on its proxy window.
        windows().onPress = [this, source = source, data = data, outcome = outcome] {
            source->setShouldContinueDrag(true);
            source->setFirstFeedback(true);
            outcome->threadId = GetCurrentThreadId();
            outcome->started = true;
            DWORD effect = kEffectNotWritten;
            outcome->result = DoDragDrop(data.Get(), source.Get(), DROPEFFECT_COPY, &effect);
            outcome->effect = effect;
            outcome->finish();
        };
    }

    void TearDown() override {
        windows().onPress = nullptr;
        ClientSessionTest::TearDown();
    }

    DragWindows& windows() { return DragWindows::get(); }
    RecordingDropTarget& target() { return *windows().target.Get(); }

    // Presses the left button on the source window; the drag's first feedback follows.
    void startDrag() {
        host::mouseButton(false);
        ASSERT_EQ(host::pressAt(kOnSource, windows().sourceWindow.window(), 5s), "");
    }

    // Woken by the source thread when its DoDragDrop has returned.
    bool waitFinished(std::chrono::milliseconds timeout) { return outcome->waitFinished(timeout); }

    // The next SendFeedback the server hears, checked byte for byte.
    std::optional<uint32_t> nextFeedback() {
        auto message = peer().waitFor(host::kSendFeedback, 5s);
        if (!message) return std::nullopt;
        EXPECT_EQ(message->raw, host::encode::sendFeedback(message->seq, message->effect));
        return message->effect;
    }

    ComPtr<DropSourceProxy> source;
    ComPtr<IDataObject> data;
    std::shared_ptr<DragOutcome> outcome = std::make_shared<DragOutcome>();
};

TEST_F(DropSourceDragTest, ServerHearsFirstAndChangedEffectsAndTheReleaseDrops) {
    InputRelease release;
    ASSERT_NO_FATAL_FAILURE(startDrag());
    EXPECT_EQ(nextFeedback(), std::optional<uint32_t>(DROPEFFECT_NONE)) << "over the source: nothing accepts";
    ASSERT_TRUE(outcome->started);

    host::mouseMoveTo(kOnTarget);
    EXPECT_EQ(nextFeedback(), std::optional<uint32_t>(DROPEFFECT_COPY)) << "the target accepts a copy";

    // Moving over the same target keeps the effect: OLE asks again, the server hears nothing.
    const size_t mark = target().calls().size();
    host::mouseMoveTo(kElsewhereOnTarget);
    ASSERT_TRUE(target().waitFor(mark, 'O', &kElsewhereOnTarget, 5s));
    EXPECT_TRUE(peer().nothingArrives(host::kSendFeedback, 300ms)) << "an unchanged effect is not sent";

    host::mouseMoveTo(kOnNothing);
    EXPECT_EQ(nextFeedback(), std::optional<uint32_t>(DROPEFFECT_NONE)) << "off the target";
    host::mouseMoveTo(kOnTarget);
    EXPECT_EQ(nextFeedback(), std::optional<uint32_t>(DROPEFFECT_COPY)) << "back on it";

    ASSERT_EQ(host::releaseOver(kOnTarget, target(), nullptr, 10s), "");
    ASSERT_TRUE(waitFinished(10s)) << "the release did not end the drag";
    EXPECT_EQ(outcome->result, DRAGDROP_S_DROP);
    EXPECT_EQ(outcome->effect, static_cast<DWORD>(DROPEFFECT_COPY));
    const auto calls = target().calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().kind, 'D') << "the target got the drop";
    EXPECT_EQ(calls.back().threadId, windows().targetWindow.threadId()) << "on the thread that registered it";
    EXPECT_EQ(outcome->threadId, windows().sourceWindow.threadId());
    EXPECT_TRUE(peer().nothingArrives(host::kSendFeedback, 100ms));
}

// The source window accepts drops as well while it lives.
class SourceAlsoTarget {
public:
    explicit SourceAlsoTarget(DragWindows& windows) : windows(windows) {
        windows.sourceWindow.run(
            [&] { registered = RegisterDragDrop(windows.sourceWindow.window(), windows.target.Get()); });
    }
    ~SourceAlsoTarget() {
        windows.sourceWindow.run([&] { RevokeDragDrop(windows.sourceWindow.window()); });
    }
    SourceAlsoTarget(const SourceAlsoTarget&) = delete;
    SourceAlsoTarget& operator=(const SourceAlsoTarget&) = delete;

    HRESULT registered = E_FAIL;

private:
    DragWindows& windows;
};

TEST_F(DropSourceDragTest, EscapeCancelsAndANewDragReportsItsFirstEffectAgain) {
    InputRelease release;
    // So this drag's first effect equals the last one the source sent.
    SourceAlsoTarget accepting(windows());
    ASSERT_EQ(accepting.registered, S_OK);
    source->GiveFeedback(DROPEFFECT_COPY);
    ASSERT_EQ(nextFeedback(), std::optional<uint32_t>(DROPEFFECT_COPY));

    ASSERT_NO_FATAL_FAILURE(startDrag());
    EXPECT_EQ(nextFeedback(), std::optional<uint32_t>(DROPEFFECT_COPY))
        << "the first effect of a drag is sent";
    host::keyboardKey(VK_ESCAPE, true);
    ASSERT_TRUE(waitFinished(10s)) << "Escape did not end the drag";
    host::keyboardKey(VK_ESCAPE, false);
    EXPECT_EQ(outcome->result, DRAGDROP_S_CANCEL);
    EXPECT_EQ(outcome->effect, static_cast<DWORD>(DROPEFFECT_NONE));
    EXPECT_NE(target().calls().back().kind, 'D') << "nothing was dropped";
}

} // namespace
} // namespace client_tests
