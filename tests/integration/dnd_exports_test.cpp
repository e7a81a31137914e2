// The exported DND_ interface through the real DLL: requests and replies as the server sees them, the two
// blocking requests and their release, and the server's commands reaching registered callbacks.
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "integration/ClientWindows.h"
#include "integration/DndExports.h"
#include "integration/ExportSteps.h"
#include "integration/Isolated.h"
#include "integration/Session.h"
#include "support/ImportHooks.h"

namespace integration {
namespace {

using host::PeerMessage;

// ---- what the registered callbacks saw ---------------------------------------------------------

struct Received {
    // Tells which callback made the entry. Fields that a callback does not receive stay zero, and
    // the defaulted comparison covers them too.
    std::string kind;
    const void* context = nullptr;
    uint32_t seq = 0;
    uint64_t object = 0;
    uint32_t keyState = 0, x = 0, y = 0, effect = 0, result = 0;
    // A copy of the formats, because an entry is read after the callback that made it has
    // returned.
    std::vector<uint32_t> formats;
    bool operator==(const Received&) const = default;
};

// Builds entries for the callbacks and for the expected lists alike. The arguments are positional,
// so a callback without an object or a position passes zeros to reach the later ones.
Received received(std::string kind, const void* context, uint32_t seq, uint64_t object = 0,
                  uint32_t keyState = 0, uint32_t x = 0, uint32_t y = 0, uint32_t effect = 0,
                  uint32_t result = 0, std::vector<uint32_t> formats = {}) {
    Received r;
    r.kind = std::move(kind);
    r.context = context;
    r.seq = seq;
    r.object = object;
    r.keyState = keyState;
    r.x = x;
    r.y = y;
    r.effect = effect;
    r.result = result;
    r.formats = std::move(formats);
    return r;
}

void PrintTo(const Received& r, std::ostream* out) {
    *out << r.kind << " ctx=" << r.context << " seq=" << r.seq << " object=" << r.object
         << " key=" << r.keyState << " x=" << r.x << " y=" << r.y << " effect=" << r.effect
         << " result=" << r.result << " formats={";
    for (uint32_t f : r.formats)
        *out << f << ",";
    *out << "}";
}

// Callbacks append on whichever thread delivers to them, and tests look entries up by sequence
// number. Nothing is ever removed, so a test tells its own entries from older ones by a number
// taken from the peer.
class ReceivedLog {
public:
    void add(Received r) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(r));
    }
    // Returns copies made under the lock, in order of arrival, so the caller can compare them
    // while callbacks go on adding. A number that reached no callback gives an empty list.
    std::vector<Received> forSeq(uint32_t seq) const {
        std::lock_guard lock(mutex_);
        std::vector<Received> out;
        for (const auto& e : entries_)
            if (e.seq == seq) out.push_back(e);
        return out;
    }

private:
    // Mutable because the const lookup has to lock as well.
    mutable std::mutex mutex_;
    std::vector<Received> entries_;
};

// Callbacks stay registered for the life of the process, so they outlive every test.
ReceivedLog& receivedLog() {
    static ReceivedLog* log = new ReceivedLog();
    return *log;
}

// One context per registration, so that a mix-up between kinds shows.
enum ContextIndex {
    kRegisterFormatCtx,
    kPotentialDragCtx,
    kDragStartCtx,
    kDropStartCtx,
    kSendFeedbackCtx,
    kDragCompleteCtx,
    kContextCount
};
// Only the addresses matter: each element gives one registration a distinct pointer, and the
// integers themselves are not read.
int contexts[kContextCount];
const void* contextOf(ContextIndex i) {
    return &contexts[i];
}

// A null pointer gives an empty list whatever the count says, so a command without formats
// compares equal to an entry built with the default.
std::vector<uint32_t> copyFormats(uint8_t count, const uint32_t* formats) {
    return formats ? std::vector<uint32_t>(formats, formats + count) : std::vector<uint32_t>{};
}

void onRegisterFormat(void* context, uint32_t seq, uint8_t count, const uint32_t* formats) {
    receivedLog().add(
        received("RegisterFormat", context, seq, 0, 0, 0, 0, 0, 0, copyFormats(count, formats)));
}
void onPotentialDrag(void* context, uint32_t seq) {
    receivedLog().add(received("PotentialDrag", context, seq));
}
void onDragStart(void* context, uint32_t seq, uint64_t object, DWORD keyState, DWORD x, DWORD y, DWORD effect,
                 uint8_t count, const uint32_t* formats) {
    receivedLog().add(
        received("DragStart", context, seq, object, keyState, x, y, effect, 0, copyFormats(count, formats)));
}
void onDropStart(void* context, uint32_t seq, uint64_t object, DWORD keyState, DWORD x, DWORD y,
                 DWORD effect) {
    receivedLog().add(received("DropStart", context, seq, object, keyState, x, y, effect));
}
// The four zeros stand for object, key state, x and y, which this callback does not get.
void onSendFeedback(void* context, uint32_t seq, DWORD effect) {
    receivedLog().add(received("SendFeedback", context, seq, 0, 0, 0, 0, effect));
}
void onDragComplete(void* context, uint32_t seq, uint64_t object, DWORD effect, uint32_t result) {
    receivedLog().add(received("DragComplete", context, seq, object, 0, 0, 0, effect, result));
}

// The second DragStart callback. When armed it makes both blocking requests from inside the callback, on the
// thread that is delivering the DragStart, where no reply could ever reach them.
struct BlockingProbe {
    // Guards the other members. The test fills in the request side before it sends the DragStart,
    // and the callback fills in the results before it sets finished.
    std::mutex mutex;
    std::condition_variable done;
    // Good for one DragStart: the callback clears it, so later tests that send a DragStart get a
    // log entry and no blocking calls.
    bool armed = false;
    bool finished = false;
    const host::DndModule* api = nullptr;
    DWORD thread = 0;
    // Stays -1 until the callback stores what the exports returned.
    int32_t dropStart = -1, registerFormat = -1;
    DropStartOutcome dropOut;
    RegisterFormatOutcome formatOut;
};
BlockingProbe probe;

// Logs each DragStart, and when armed also calls the two blocking exports and hands their results
// to the waiting test. It works on copies and locals, taking the lock once to read the request and
// once to publish the outcome.
void onDragStartProbe(void* context, uint32_t seq, uint64_t, DWORD, DWORD, DWORD, DWORD, uint8_t,
                      const uint32_t*) {
    // Logged before the armed check, because the command cases expect this second entry for each
    // DragStart, armed or not.
    receivedLog().add(received("DragStartProbe", context, seq));
    auto* p = static_cast<BlockingProbe*>(context);
    const host::DndModule* api = nullptr;
    {
        std::lock_guard lock(p->mutex);
        if (!p->armed) return;
        p->armed = false;
        // Copied out so that the exports are called without the lock. If a request did block here
        // while holding it, the test's timed wait could not take the mutex back and would never
        // report the failure.
        api = p->api;
    }
    const uint32_t formats[] = {15};
    DropStartOutcome dropOut;
    RegisterFormatOutcome formatOut;
    const int32_t dropStart = api->dropStart(kObject, 1, 2, 3, 4, &dropOut.effect, &dropOut.result);
    const int32_t registerFormat =
        api->registerFormat(1, formats, &formatOut.status, &formatOut.formats, &formatOut.count);
    // The results and the finished flag are stored under one lock, so a test that sees finished
    // also sees complete results.
    std::lock_guard lock(p->mutex);
    p->thread = GetCurrentThreadId();
    p->dropStart = dropStart;
    p->registerFormat = registerFormat;
    p->dropOut = dropOut;
    p->formatOut = formatOut;
    p->finished = true;
    p->done.notify_all();
}

// Registering again is accepted and changes nothing, so every test that needs them makes sure of them.
void registerRecorders(const host::DndModule& api) {
    EXPECT_EQ(api.addRegisterFormatCallback(&contexts[kRegisterFormatCtx], &onRegisterFormat), kDndSuccess);
    EXPECT_EQ(api.addPotentialDragCallback(&contexts[kPotentialDragCtx], &onPotentialDrag), kDndSuccess);
    EXPECT_EQ(api.addDragStartCallback(&contexts[kDragStartCtx], &onDragStart), kDndSuccess);
    // The second registration for DragStart, after the recorder. Expected lists name the recorder
    // first and the probe second, so swapping these two lines would break the comparisons.
    EXPECT_EQ(api.addDragStartCallback(&probe, &onDragStartProbe), kDndSuccess);
    EXPECT_EQ(api.addDropStartCallback(&contexts[kDropStartCtx], &onDropStart), kDndSuccess);
    EXPECT_EQ(api.addSendFeedbackCallback(&contexts[kSendFeedbackCtx], &onSendFeedback), kDndSuccess);
    EXPECT_EQ(api.addDragCompleteCallback(&contexts[kDragCompleteCtx], &onDragComplete), kDndSuccess);
}

// ---- fixture -------------------------------------------------------------------------------------

// Each test starts open, after a handshake of its own: earlier tests may have left fewer features.
class DndExportsTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so its outcome is
        // checked here before the channel is used.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(api().missing().empty()) << "an export is missing";
        ASSERT_NO_FATAL_FAILURE(completeHandshake(engine(), peer()));
        // The module's own client starts with the first handshake; its window thread follows.
        ASSERT_NE(waitForSourceProxyWindow(5s), nullptr) << "the module's client did not start";
        // Drops what the handshake and the client's start-up sent; several tests count received
        // messages from zero.
        peer().clearReceived();
    }

    const host::DndModule& api() {
        // Resolved once, through the host of the first test that asks. That is sound for later
        // tests because the host belongs to the one Session and its module is shared by them all.
        static const host::DndModule* resolved = new host::DndModule(host());
        return *resolved;
    }

    void closeChannel() {
        EXPECT_EQ(host().close(), host::kStatusSuccess);
        // Session keeps its own open flag. Without this, ensureOpen would return early and the
        // next steps would run on a closed channel.
        session().markClosed();
    }
    void openWithHandshake() {
        session().ensureOpen();
        // Calls completeHandshake directly, since Session's ensureHandshake does nothing more once
        // it has succeeded in this process.
        ASSERT_NO_FATAL_FAILURE(completeHandshake(engine(), peer()));
    }
};

// ---- the blocking requests -------------------------------------------------------------------------

TEST_F(DndExportsTest, DropStartIsAnsweredByTheServer) {
    // The result is E_FAIL, a value with its high bit set, so the round trip also covers a failure
    // code passing through as 32 unsigned bits.
    ASSERT_NO_FATAL_FAILURE(dropStartRoundTrip(api(), peer(), 3, 0x80004005u));
}

TEST_F(DndExportsTest, RegisterFormatReturnsTheRepliedStatusAndFormats) {
    // The reply names one format where the request names two, so a list that merely echoed the
    // request would be noticed.
    peer().answerRegisterFormat(0, {15});
    auto out = std::make_shared<RegisterFormatOutcome>();
    auto call = startRegisterFormat(api(), out, {0xD002, 15});
    ASSERT_TRUE(call->finishedWithin(10s));
    EXPECT_EQ(call->result(), kDndSuccess);
    EXPECT_EQ(out->status, 0u);
    ASSERT_EQ(out->count, 1);
    ASSERT_NE(out->formats, nullptr);
    // The outcome starts with a marker pointer. Both checks are needed before the block is read:
    // null would mean no block, and the marker would mean that the export never wrote the
    // argument.
    ASSERT_NE(out->formats, untouchedFormats());
    EXPECT_EQ(out->formats[0], 15u);
    EXPECT_EQ(api().freeMemory(out->formats), kDndSuccess);

    const auto sent = peer().waitFor(host::kRegisterFormat, 1s);
    ASSERT_TRUE(sent);
    // 11 bytes that a message without fields also has, 1 for the count and 2 * 4 for the formats
    // make 20.
    EXPECT_EQ(sent->raw.size(), 20u);
    EXPECT_EQ(sent->seq % 2, 1u);
    EXPECT_EQ(sent->formats, (std::vector<uint32_t>{0xD002, 15}));
}

TEST_F(DndExportsTest, RegisterFormatWithAnEmptyReplyHandsOutNoBlock) {
    peer().answerRegisterFormat(7, {});
    auto out = std::make_shared<RegisterFormatOutcome>();
    auto call = startRegisterFormat(api(), out, {0xD002, 15});
    ASSERT_TRUE(call->finishedWithin(10s)) << "a reply with no format completes the request";
    // The export succeeds although the replied status is 7: its return value says that a reply
    // came, and the status is passed on separately.
    EXPECT_EQ(call->result(), kDndSuccess);
    EXPECT_EQ(out->status, 7u);
    EXPECT_EQ(out->count, 0);
    // Null and not the marker, so the argument was written even though there is nothing to free.
    EXPECT_EQ(out->formats, nullptr);
}

enum class Release { Close, Disconnect };

class WaitersReleased : public DndExportsTest, public ::testing::WithParamInterface<Release> {};

TEST_P(WaitersReleased, ReturnNotSentAndTheNextOpenWorks) {
    auto dropOut = std::make_shared<DropStartOutcome>();
    auto formatOut = std::make_shared<RegisterFormatOutcome>();
    auto dropStart = startDropStart(api(), dropOut);
    auto registerFormat = startRegisterFormat(api(), formatOut, {0xD002});
    // Seeing both requests at the server proves that they went out before the release. Otherwise
    // kDndNotSent could simply mean that a call came too late to be sent.
    ASSERT_TRUE(peer().waitFor(host::kDropStart, 5s));
    ASSERT_TRUE(peer().waitFor(host::kRegisterFormat, 5s));
    EXPECT_FALSE(dropStart->finishedWithin(100ms)) << "returned without an answer";

    if (GetParam() == Release::Close) {
        closeChannel();
    } else {
        // The session is deliberately not marked closed here. The close that still has to follow
        // does that further down.
        EXPECT_EQ(host().disconnect(), host::kStatusSuccess);
    }
    ASSERT_TRUE(dropStart->finishedWithin(5s));
    ASSERT_TRUE(registerFormat->finishedWithin(5s));
    EXPECT_EQ(dropStart->result(), kDndNotSent);
    EXPECT_EQ(registerFormat->result(), kDndNotSent);
    // A released request has no reply to report, so its out-arguments must still hold the values
    // they started with.
    EXPECT_EQ(dropOut->effect, kUntouched);
    EXPECT_EQ(dropOut->result, kUntouched);
    EXPECT_EQ(formatOut->status, kUntouched);
    EXPECT_EQ(formatOut->formats, untouchedFormats());
    EXPECT_EQ(formatOut->count, kUntouchedCount);

    // After a disconnect the flag still says open, and openWithHandshake would not open again;
    // closing first brings flag and channel back into step.
    if (GetParam() == Release::Disconnect) closeChannel();
    ASSERT_NO_FATAL_FAILURE(openWithHandshake());
    // Shows that the released waiters left nothing behind that keeps a new request from being
    // answered.
    ASSERT_NO_FATAL_FAILURE(dropStartRoundTrip(api(), peer(), 1, 0));
}

INSTANTIATE_TEST_SUITE_P(By, WaitersReleased, ::testing::Values(Release::Close, Release::Disconnect),
                         [](const auto& info) {
                             return info.param == Release::Close ? "Close" : "Disconnect";
                         });

// A DropStart made on a thread of a single-threaded apartment that owns a window. That thread handles a
// message sent to its window only inside the request's wait, so the handler proves that the request is
// waiting, and holds it there until the test resumes it.
struct HeldWaiter {
    // The three events are used in this order: windowReady when the window handle is stored,
    // inWait when the handler runs, resume when the test lets it go. They are manual-reset, so a
    // signal set before the other side starts waiting is not lost.
    HANDLE windowReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE inWait = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE resume = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Written on the request's thread and read on the test's; null if the window could not be
    // created.
    std::atomic<HWND> window{nullptr};
    // Runs when the last shared owner lets go. The request's thread owns a share, so the handles
    // stay valid while its handler may still wait on them.
    ~HeldWaiter() {
        for (HANDLE h : {windowReady, inWait, resume})
            CloseHandle(h);
    }
};

constexpr UINT kHoldMessage = WM_APP + 7;

LRESULT CALLBACK holdingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kHoldMessage) return DefWindowProcW(window, message, wParam, lParam);
    // A raw pointer is enough here, because the thread that runs this handler keeps the object
    // alive through its own shared pointer.
    auto* held = reinterpret_cast<HeldWaiter*>(lParam);
    // Signalled before the wait begins, since the test does not set resume until it has seen this
    // event.
    SetEvent(held->inWait);
    // Woken by the test once the channel is open again; bounded, so a test that gave up lets it go.
    WaitForSingleObject(held->resume, 10000);
    return 0;
}

const wchar_t* holdingWindowClass() {
    // The initializer of a static local runs once even with several callers, so the class is
    // registered a single time; registering the same name again would fail.
    static const wchar_t* name = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &holdingWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"VdtowTestHeldWaiter";
        RegisterClassW(&windowClass);
        return windowClass.lpszClassName;
    }();
    return name;
}

std::unique_ptr<BlockingCall> startHeldDropStart(const host::DndModule& api, std::shared_ptr<HeldWaiter> held,
                                                 std::shared_ptr<DropStartOutcome> out) {
    const wchar_t* windowClass = holdingWindowClass();
    // The captures are copies, so the thread never refers to the test's stack. If an assertion
    // ends the test early, the events and the outcome live on until the request returns.
    return std::make_unique<BlockingCall>([api, held, out, windowClass] {
        // The apartment and the window both belong to the thread that creates them, so both are
        // made here, on the thread that will block in the request.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // A message-only window is never shown and gets no broadcasts, but messages sent to its
        // handle still reach it.
        HWND window = CreateWindowExW(0, windowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
        held->window = window;
        // Set after the handle is stored, so the test reads the final value once its wait ends. It
        // is set after a failed creation too, and the test then finds null at once and does not
        // time out.
        SetEvent(held->windowReady);
        const int32_t result = api.dropStart(kObject, 1, 320, 240, 7, &out->effect, &out->result);
        // A window can be destroyed only by its own thread, so this cannot be left to the test or
        // to the destructor of HeldWaiter.
        if (window != nullptr) DestroyWindow(window);
        CoUninitialize();
        return result;
    });
}

// The waiter is held still from its release until the channel is open again, so that it wakes to an
// enabled protocol: only a stored reply may make it a success.
TEST_F(DndExportsTest, ReleasedDropStartStaysNotSentWhenTheChannelReopensAtOnce) {
    auto held = std::make_shared<HeldWaiter>();
    auto out = std::make_shared<DropStartOutcome>();
    auto call = startHeldDropStart(api(), held, out);
    ASSERT_EQ(WaitForSingleObject(held->windowReady, 5000), WAIT_OBJECT_0);
    ASSERT_NE(held->window.load(), nullptr);
    ASSERT_TRUE(peer().waitFor(host::kDropStart, 5s));
    // SendNotifyMessageW returns at once for a window of another thread. SendMessageW would keep
    // the test here until the handler returned, and the handler waits for a resume that comes
    // later in this test.
    ASSERT_TRUE(
        SendNotifyMessageW(held->window.load(), kHoldMessage, 0, reinterpret_cast<LPARAM>(held.get())));
    ASSERT_EQ(WaitForSingleObject(held->inWait, 5000), WAIT_OBJECT_0) << "the request never reached its wait";
    // The order is the point of the test: close releases the request, open enables the channel
    // again, and only then may the thread look. A request that judged its outcome by whether the
    // channel is open now would wrongly report success.
    closeChannel();
    session().ensureOpen();
    SetEvent(held->resume);

    ASSERT_TRUE(call->finishedWithin(5s));
    EXPECT_EQ(call->result(), kDndNotSent);
    EXPECT_EQ(out->effect, kUntouched);
    EXPECT_EQ(out->result, kUntouched);
    // ensureOpen opened the channel without a handshake, so one is completed before the next round
    // trip.
    ASSERT_NO_FATAL_FAILURE(completeHandshake(engine(), peer()));
    ASSERT_NO_FATAL_FAILURE(dropStartRoundTrip(api(), peer(), 2, 9));
}

// The reply's formats are copied into a block for the caller; when it cannot be allocated the export
// answers a standard exception and writes none of its out-arguments.
TEST_F(DndExportsTest, RegisterFormatWritesNoOutArgumentWhenItsBlockCannotBeAllocated) {
    MallocHook memory(host().module());
    ASSERT_TRUE(memory.active());
    auto out = std::make_shared<RegisterFormatOutcome>();
    auto call = startRegisterFormat(api(), out, {15});
    // 255 is the largest count an 8-bit field can hold. It makes a block of 255 * 4 = 1020 bytes,
    // a size that sets it apart from small allocations on the same thread.
    const std::vector<uint32_t> reply(255, 15);
    // The request may already be waiting, but its block depends on the reply, which is sent
    // further down. Arming the failure before that send means the allocation cannot slip past.
    memory.failOn(call->threadId(), reply.size() * sizeof(uint32_t));
    const auto sent = peer().waitFor(host::kRegisterFormat, 5s);
    ASSERT_TRUE(sent);
    peer().send(host::encode::registerFormatReply(sent->seq, 3, reply));
    ASSERT_TRUE(call->finishedWithin(5s));
    memory.restore();
    EXPECT_EQ(call->result(), kDndStdException);
    // Zero left means that the armed failure was used, so the exception came from this allocation.
    EXPECT_EQ(memory.failuresLeft(), 0) << "the block was never asked for";
    EXPECT_EQ(out->status, kUntouched);
    EXPECT_EQ(out->formats, untouchedFormats());
    EXPECT_EQ(out->count, kUntouchedCount);
}

TEST_F(DndExportsTest, DropStartIgnoresARegisterFormatReplyWithItsNumber) {
    auto out = std::make_shared<DropStartOutcome>();
    auto call = startDropStart(api(), out);
    const auto sent = peer().waitFor(host::kDropStart, 5s);
    ASSERT_TRUE(sent);
    peer().send(host::encode::registerFormatReply(sent->seq, 0, {15}));
    // Waits until the delivery is over; otherwise the check that the call is still waiting could
    // pass just because the reply had not arrived yet.
    ASSERT_TRUE(engine().waitIdle(5s));
    EXPECT_FALSE(call->finishedWithin(200ms)) << "completed by a reply of the other kind";

    // The matching reply completes the same call, so the wrong one neither ended the wait nor used
    // up the number.
    peer().send(host::encode::dropStartReply(sent->seq, 4, 6));
    ASSERT_TRUE(call->finishedWithin(5s));
    EXPECT_EQ(call->result(), kDndSuccess);
    EXPECT_EQ(out->effect, 4u);
    EXPECT_EQ(out->result, 6u);
}

TEST_F(DndExportsTest, RegisterFormatIgnoresADropStartReplyWithItsNumber) {
    auto out = std::make_shared<RegisterFormatOutcome>();
    auto call = startRegisterFormat(api(), out, {0xD003});
    const auto sent = peer().waitFor(host::kRegisterFormat, 5s);
    ASSERT_TRUE(sent);
    peer().send(host::encode::dropStartReply(sent->seq, 1, 0));
    ASSERT_TRUE(engine().waitIdle(5s));
    EXPECT_FALSE(call->finishedWithin(200ms)) << "completed by a reply of the other kind";

    peer().send(host::encode::registerFormatReply(sent->seq, 0, {0xD003, 15}));
    ASSERT_TRUE(call->finishedWithin(5s));
    EXPECT_EQ(call->result(), kDndSuccess);
    EXPECT_EQ(out->status, 0u);
    // Fatal because the next line reads two elements of the block.
    ASSERT_EQ(out->count, 2);
    EXPECT_EQ(std::vector<uint32_t>(out->formats, out->formats + 2), (std::vector<uint32_t>{0xD003, 15}));
    EXPECT_EQ(api().freeMemory(out->formats), kDndSuccess);
}

TEST_F(DndExportsTest, BlockingRequestsInsideACallbackReturnNotSentAtOnce) {
    registerRecorders(api());
    // Sent for its sequence number, the starting point for the arithmetic at the end of the test.
    ASSERT_EQ(api().potentialDrag(), kDndSuccess);
    const auto before = peer().waitFor(host::kPotentialDrag, 5s);
    ASSERT_TRUE(before);
    {
        std::lock_guard lock(probe.mutex);
        // The probe is filled in before the DragStart is sent, since the callback may run on the
        // delivery thread as soon as the message is out.
        probe.armed = true;
        probe.finished = false;
        probe.api = &api();
    }
    // Taken before the send, so the requests that this drag causes lie behind the mark.
    const size_t mark = engine().requests().size();
    peer().send(host::encode::dragStart(peer().nextSeq(), kObject, 0, 10, 20, 1, {15}));
    std::unique_lock lock(probe.mutex);
    // The predicate covers a callback that finished before the wait began, when its notification
    // had no listener.
    if (!probe.done.wait_for(lock, 10s, [] { return probe.finished; })) {
        // Closing releases the stuck request, and its callback then needs this mutex to store the
        // results. Keeping it locked could block the delivery thread during the close.
        lock.unlock();
        // A close releases a request left waiting on the delivery thread, and with it the channel.
        closeChannel();
        FAIL() << "a blocking request inside a callback waited for a reply";
    }
    // Confirms that the probe ran on the engine's delivery thread; on another thread the refusals
    // would not show what this test is about.
    EXPECT_EQ(probe.thread, engine().networkThreadId());
    EXPECT_EQ(probe.dropStart, kDndNotSent);
    EXPECT_EQ(probe.registerFormat, kDndNotSent);
    EXPECT_EQ(probe.dropOut.effect, kUntouched);
    EXPECT_EQ(probe.dropOut.result, kUntouched);
    EXPECT_EQ(probe.formatOut.status, kUntouched);
    EXPECT_EQ(probe.formatOut.formats, untouchedFormats());
    EXPECT_EQ(probe.formatOut.count, kUntouchedCount);
    lock.unlock();

    // The log is read after the delivery has ended, so a request that was sent despite the refusal
    // would be in it.
    ASSERT_TRUE(engine().waitIdle(5s));
    for (const PeerMessage& m : peer().received()) {
        EXPECT_NE(m.id, host::kDropStart) << "refused, yet sent";
        EXPECT_NE(m.id, host::kRegisterFormat) << "refused, yet sent";
    }
    // The client relayed the drag start as a local drag; its messages take sequence numbers of their own.
    ASSERT_TRUE(endRelayedDrag(engine(), peer(), mark)) << "the client's relayed drag did not end";
    uint32_t relayed = 0;
    for (const PeerMessage& m : peer().received())
        if (m.id == host::kSendFeedback || m.id == host::kDragComplete) ++relayed;
    ASSERT_EQ(api().potentialDrag(), kDndSuccess);
    const auto after = peer().waitFor(host::kPotentialDrag, 5s);
    ASSERT_TRUE(after);
    // The module's own numbers go up by 2. If the client sent one SendFeedback and one
    // DragComplete, relayed is 2 and the new number is 2 * 3 = 6 higher, say 27 after 21. A
    // refused request that used up a number would add another 2.
    EXPECT_EQ(after->seq, before->seq + 2 * (relayed + 1)) << "a refused request takes no sequence number";
}

// ---- one-way requests and replies as the server receives them -----------------------------------

constexpr uint32_t kThreeFormats[] = {0xD002, 0xD003, 15};
constexpr uint32_t kTwoFormats[] = {15, 0xD002};

struct SendCase {
    const char* name;
    // A plain function pointer, which the lambdas in the table convert to because they capture
    // nothing; the module is handed in by each test.
    int32_t (*call)(const host::DndModule&);
    uint8_t id;
    // Length of the whole message in bytes, 11 of which are there even without fields.
    size_t length;
    // Zero doubles as the mark of a request, so a reply case needs a number other than 0.
    uint32_t replySeq; // 0 for a request, which takes an odd number of its own
    // Takes the number as an argument because a request's number is not known until the message
    // has arrived.
    host::Bytes (*expected)(uint32_t seq);
};

void PrintTo(const SendCase& c, std::ostream* out) {
    *out << c.name;
}

// The lengths follow from the fields. A DragStart without formats has 11 bytes, 8 for the object,
// 4 * 4 for key state, x, y and effect, and 1 for the count, 36 in all; three formats add 12 and
// make 48. An empty RegisterFormatReply is 11 + 4 + 1 = 16, and two formats make it 24.
const SendCase kSendCases[] = {
    {"PotentialDrag", [](const host::DndModule& a) { return a.potentialDrag(); }, host::kPotentialDrag, 11, 0,
     [](uint32_t seq) { return host::encode::potentialDrag(seq); }},
    {"DragStartWithFormats",
     [](const host::DndModule& a) { return a.dragStart(kObject, 9, 640, 480, 7, 3, kThreeFormats); },
     host::kDragStart, 48, 0,
     [](uint32_t seq) {
         return host::encode::dragStart(seq, kObject, 9, 640, 480, 7, {0xD002, 0xD003, 15});
     }},
    {"DragStartWithoutFormats",
     [](const host::DndModule& a) { return a.dragStart(kObject, 0, 1, 2, 1, 0, nullptr); }, host::kDragStart,
     36, 0, [](uint32_t seq) { return host::encode::dragStart(seq, kObject, 0, 1, 2, 1, {}); }},
    {"DragCancel", [](const host::DndModule& a) { return a.dragCancel(); }, host::kDragCancel, 11, 0,
     [](uint32_t seq) { return host::encode::dragCancel(seq); }},
    {"SendFeedback", [](const host::DndModule& a) { return a.sendFeedback(4); }, host::kSendFeedback, 15, 0,
     [](uint32_t seq) { return host::encode::sendFeedback(seq, 4); }},
    {"DragComplete", [](const host::DndModule& a) { return a.dragComplete(kObject, 1, 0x80004005u); },
     host::kDragComplete, 27, 0,
     [](uint32_t seq) { return host::encode::dragComplete(seq, kObject, 1, 0x80004005u); }},
    {"DropStartReply", [](const host::DndModule& a) { return a.dropStartReply(0x1234, 2, 1); },
     host::kDropStartReply, 19, 0x1234, [](uint32_t seq) { return host::encode::dropStartReply(seq, 2, 1); }},
    {"RegisterFormatReply",
     [](const host::DndModule& a) { return a.registerFormatReply(0x2468, 0, 2, kTwoFormats); },
     host::kRegisterFormatReply, 24, 0x2468,
     [](uint32_t seq) {
         return host::encode::registerFormatReply(seq, 0, {15, 0xD002});
     }},
    {"RegisterFormatReplyEmpty",
     [](const host::DndModule& a) { return a.registerFormatReply(0x246A, 3, 0, nullptr); },
     host::kRegisterFormatReply, 16, 0x246A,
     [](uint32_t seq) { return host::encode::registerFormatReply(seq, 3, {}); }},
};

// The one message a call put on the wire, checked byte for byte.
void expectSentOnce(host::ServerPeer& peer, host::EngineDouble& engine, const SendCase& c,
                    size_t countBefore) {
    // Takes the message by its id, checks its number, and then rebuilds the expected bytes with
    // that number, so that each other byte is compared against the encoder. The caller must read
    // countBefore ahead of the call under test.
    const auto sent = peer.waitFor(c.id, 5s);
    ASSERT_TRUE(sent) << c.name << ": nothing reached the server";
    EXPECT_EQ(sent->raw.size(), c.length) << c.name;
    EXPECT_EQ(sent->length, c.length) << c.name;
    if (c.replySeq != 0)
        EXPECT_EQ(sent->seq, c.replySeq) << c.name << ": a reply carries the number it answers";
    else
        EXPECT_EQ(sent->seq % 2, 1u) << c.name;
    EXPECT_EQ(sent->raw, c.expected(sent->seq)) << c.name << ": " << host::describe(*sent);
    ASSERT_TRUE(engine.waitIdle(5s));
    // Counted after the engine is idle, so a duplicate or an extra message from the same call
    // would be seen.
    EXPECT_EQ(peer.receivedCount(), countBefore + 1) << c.name;
}

class SendsOneMessage : public DndExportsTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendsOneMessage, WithTheFieldsOfTheCall) {
    const size_t before = peer().receivedCount();
    EXPECT_EQ(GetParam().call(api()), kDndSuccess);
    expectSentOnce(peer(), engine(), GetParam(), before);
}

INSTANTIATE_TEST_SUITE_P(Commands, SendsOneMessage, ::testing::ValuesIn(kSendCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply whose every write attempt fails is DND_RESULT_SEND_FAILED, and the next one goes out again.
TEST_F(DndExportsTest, RepliesReportAFailedWrite) {
    constexpr int32_t kDndSendFailed = 3;
    for (const SendCase& c : kSendCases) {
        // Leaves the three reply cases, whose exports report the failed write to their caller.
        if (c.replySeq == 0) continue;
        SCOPED_TRACE(c.name);
        // Fifteen is the number of attempts one send makes, so this call fails for good and the
        // next finds no failure left.
        engine().failNextWrites(15, 0x77);
        EXPECT_EQ(c.call(api()), kDndSendFailed);
        ASSERT_TRUE(engine().waitIdle(5s));
        EXPECT_EQ(peer().receivedCount(), 0u);
        EXPECT_EQ(c.call(api()), kDndSuccess);
        // The count before is 0 because SetUp clears the log and the loop clears it again after
        // each case.
        expectSentOnce(peer(), engine(), c, 0);
        peer().clearReceived();
    }
}

// Before the handshake every command is refused for its feature; after a close the requests are not
// sent while the replies still are.
TEST(DISABLED_Isolated, ExportsBeforeHandshakeAndAfterClose) {
    // Needs a module that has never seen a handshake, which the shared module of the other tests
    // cannot offer.
    ISOLATED_ONLY();
    host::EngineHost h;
    host::ServerPeer peer(h.engine());
    ASSERT_EQ(h.load(), 0);
    const host::DndModule api(h);
    ASSERT_TRUE(api.missing().empty());
    ASSERT_EQ(h.open(), host::kStatusSuccess);

    const uint32_t format = 15;
    DWORD effect = kUntouched;
    uint32_t result = kUntouched, status = kUntouched;
    uint32_t* formats = untouchedFormats();
    uint8_t count = kUntouchedCount;
    // The replies are refused here as well, although after a close they are still sent: the
    // feature check applies to both kinds.
    for (const SendCase& c : kSendCases)
        EXPECT_EQ(c.call(api), kDndNotSupported) << c.name;
    EXPECT_EQ(api.dropStart(kObject, 0, 0, 0, 1, &effect, &result), kDndNotSupported);
    EXPECT_EQ(api.registerFormat(1, &format, &status, &formats, &count), kDndNotSupported);
    EXPECT_EQ(api.isSupported(), kDndNotSupported);
    ASSERT_TRUE(h.engine().waitIdle(5s));
    EXPECT_EQ(peer.receivedCount(), 0u) << "a refused command was sent";

    ASSERT_NO_FATAL_FAILURE(completeHandshake(h.engine(), peer));
    EXPECT_EQ(api.isSupported(), kDndSuccess);
    for (const SendCase& c : kSendCases) {
        // Read anew for each case, since the log is not cleared here and grows by one message per
        // call.
        const size_t before = peer.receivedCount();
        EXPECT_EQ(c.call(api), kDndSuccess) << c.name;
        expectSentOnce(peer, h.engine(), c, before);
    }

    ASSERT_EQ(h.close(), host::kStatusSuccess);
    for (const SendCase& c : kSendCases) {
        const size_t before = peer.receivedCount();
        // After the close the table splits: a reply must still arrive unchanged, while a request
        // must leave the count as it was.
        if (c.replySeq != 0) {
            EXPECT_EQ(c.call(api), kDndSuccess) << c.name;
            expectSentOnce(peer, h.engine(), c, before);
        } else {
            EXPECT_EQ(c.call(api), kDndNotSent) << c.name;
            EXPECT_EQ(peer.receivedCount(), before) << c.name << " was sent after the close";
        }
    }
    // Refused before anything is sent, so neither can wait.
    EXPECT_EQ(api.dropStart(kObject, 0, 0, 0, 1, &effect, &result), kDndNotSent);
    EXPECT_EQ(api.registerFormat(1, &format, &status, &formats, &count), kDndNotSent);
    // The same variables went into the refused calls before the handshake and into these, so one
    // set of checks at the end covers both.
    EXPECT_EQ(effect, kUntouched);
    EXPECT_EQ(result, kUntouched);
    EXPECT_EQ(status, kUntouched);
    EXPECT_EQ(formats, untouchedFormats());
    EXPECT_EQ(count, kUntouchedCount);
    EXPECT_EQ(api.isSupported(), kDndSuccess) << "the features outlive the close";
}

TEST(DndExportsIsolated, BeforeHandshakeAndAfterClose) {
    // Runs the disabled test by its name in a child process; an exit code of 0 means that it
    // passed there.
    EXPECT_EQ(runIsolated("ExportsBeforeHandshakeAndAfterClose"), 0);
}

// ---- the server's commands reaching the registered callbacks -----------------------------------

// What the module's own client sends back: it answers RegisterFormat, and relays a DragStart as a local
// drag that ends with its DragComplete.
enum class ClientAnswer { Nothing, RegisterFormatReply, RelayedDrag };

struct CommandCase {
    const char* name;
    host::Bytes (*bytes)(uint32_t seq);
    // Lists the expected entries in the order in which the callbacks were registered; an empty
    // list says that the command reaches nobody.
    std::vector<Received> (*expected)(uint32_t seq);
    ClientAnswer client = ClientAnswer::Nothing;
};

void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.name;
}

// Neighbouring arguments get different values, such as 1, 2, 3, 4, 5 for object, key state, x, y
// and effect, so that two swapped fields show. 0x80000001 and 0xFFFFFFFF have the high bit set,
// and ~kObject fills a 64-bit field, which exposes a value that was cut or sign-extended.
const CommandCase kCommandCases[] = {
    {"RegisterFormat",
     [](uint32_t seq) {
         return host::encode::registerFormat(seq, {0xD002, 0xD003, 15});
     },
     [](uint32_t seq) {
         return std::vector<Received>{received("RegisterFormat", contextOf(kRegisterFormatCtx), seq, 0, 0, 0,
                                               0, 0, 0, {0xD002, 0xD003, 15})};
     },
     ClientAnswer::RegisterFormatReply},
    {"PotentialDrag", [](uint32_t seq) { return host::encode::potentialDrag(seq); },
     [](uint32_t seq) {
         return std::vector<Received>{received("PotentialDrag", contextOf(kPotentialDragCtx), seq)};
     }},
    {"DragStart",
     [](uint32_t seq) {
         return host::encode::dragStart(seq, kObject, 0x8, 1919, 1079, 3, {15, 0xD002});
     },
     [](uint32_t seq) {
         return std::vector<Received>{received("DragStart", contextOf(kDragStartCtx), seq, kObject, 0x8, 1919,
                                               1079, 3, 0, {15, 0xD002}),
                                      received("DragStartProbe", &probe, seq)};
     },
     ClientAnswer::RelayedDrag},
    {"DragStartWithoutFormats", [](uint32_t seq) { return host::encode::dragStart(seq, 1, 2, 3, 4, 5, {}); },
     [](uint32_t seq) {
         return std::vector<Received>{
             received("DragStart", contextOf(kDragStartCtx), seq, 1, 2, 3, 4, 5, 0, {}),
             received("DragStartProbe", &probe, seq)};
     },
     ClientAnswer::RelayedDrag},
    {"DropStart", [](uint32_t seq) { return host::encode::dropStart(seq, kObject, 0x10, 5, 6, 2); },
     [](uint32_t seq) {
         return std::vector<Received>{
             received("DropStart", contextOf(kDropStartCtx), seq, kObject, 0x10, 5, 6, 2)};
     }},
    {"SendFeedback", [](uint32_t seq) { return host::encode::sendFeedback(seq, 0x80000001u); },
     [](uint32_t seq) {
         return std::vector<Received>{
             received("SendFeedback", contextOf(kSendFeedbackCtx), seq, 0, 0, 0, 0, 0x80000001u)};
     }},
    {"DragComplete", [](uint32_t seq) { return host::encode::dragComplete(seq, ~kObject, 1, 0xFFFFFFFFu); },
     [](uint32_t seq) {
         return std::vector<Received>{
             received("DragComplete", contextOf(kDragCompleteCtx), seq, ~kObject, 0, 0, 0, 1, 0xFFFFFFFFu)};
     }},
    // No export registers for it: it reaches nobody, and nothing breaks.
    {"DragCancel", [](uint32_t seq) { return host::encode::dragCancel(seq); },
     [](uint32_t) { return std::vector<Received>{}; }},
};

class ServerCommand : public DndExportsTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ServerCommand, ReachesItsCallbacksWithTheirContexts) {
    // Has to come before the send; a repeated registration adds no second entry, which the exact
    // comparison below relies on.
    registerRecorders(api());
    const size_t mark = engine().requests().size();
    // This number is also the key to the log, where entries of earlier cases are still present.
    const uint32_t seq = peer().nextSeq();
    peer().send(GetParam().bytes(seq));
    // Once the engine is idle the delivery has ended, so the log holds what the callbacks were
    // given.
    ASSERT_TRUE(engine().waitIdle(5s));
    EXPECT_EQ(receivedLog().forSeq(seq), GetParam().expected(seq));
    switch (GetParam().client) {
    case ClientAnswer::Nothing:
        EXPECT_EQ(peer().receivedCount(), 0u) << "a command is answered by the callbacks, not by the module";
        break;
    case ClientAnswer::RegisterFormatReply: {
        const auto reply = peer().waitFor(host::kRegisterFormatReply, 1s);
        ASSERT_TRUE(reply) << "the client answers with the formats it shares";
        EXPECT_EQ(reply->seq, seq);
        // The command listed 0xD002, 0xD003, 15 and the answer has 15 first, so the client sends a
        // list in its own order and not an echo.
        EXPECT_EQ(reply->formats, (std::vector<uint32_t>{15, 0xD002, 0xD003}));
        EXPECT_EQ(peer().receivedCount(), 1u);
        break;
    }
    case ClientAnswer::RelayedDrag: {
        // The drag has to be ended inside this case: left running, it could send its DragComplete
        // into the message counts of a later test.
        const auto complete = endRelayedDrag(engine(), peer(), mark);
        ASSERT_TRUE(complete) << "the client's relayed drag did not end";
        // The std::string makes this a comparison of the text, not of two pointers. The case with
        // formats uses kObject and the one without uses object 1.
        EXPECT_EQ(complete->object, GetParam().name == std::string("DragStart") ? kObject : 1u);
        EXPECT_EQ(complete->result, 0x00040101u) << "DRAGDROP_S_CANCEL";
        EXPECT_EQ(complete->effect, 0u) << "a cancelled drag has no effect";
        // The drag must report its end once; a second DragComplete would show up within this time.
        EXPECT_TRUE(peer().nothingArrives(host::kDragComplete, 200ms));
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, ServerCommand, ::testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace integration
