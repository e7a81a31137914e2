// The client's commands through the module's real DND_ functions to the server peer, byte for byte, with
// their HRESULTs; and its three engine settings as the engine receives them.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>

#include "channel/DNDVirtualChannel.h"
#include "client/ClientSession.h"
#include "client/DndApiBridge.h"
#include "integration/BlockingCall.h"
#include "protocol/DndApi.h"
#include "support/TraceSink.h"
#include "support/TraceSiteCheck.h"

namespace client_tests {
namespace {

using host::PeerMessage;

// Each test calls one of the client's wrappers, then looks at what came out on the far side. For a
// command that is the raw message at the server peer, compared with what host::encode builds from
// the same values; for a setting it is the request in the engine double. A TraceSink made before
// the call collects the trace records, whose numbers show which path was taken. Counts of messages
// or requests are also read before a call, so that a test can tell that nothing was added or look
// only at what is new. The fixture puts the session back to all features around each test, because
// some tests close it or agree on fewer.
constexpr uint64_t kObject = 0x1122334455667788ull;
// Preset for an effect variable that a call must not write: finding the same pattern afterwards
// shows that the failing path left the caller's memory alone, which a preset of 0 could not tell
// from a written DROPEFFECT_NONE.
constexpr DWORD kUntouched = 0xA5A5A5A5u;

class DndApiBridgeTest : public ClientSessionTest {
protected:
    void SetUp() override {
        ClientSessionTest::SetUp();
        // Needs the base fixture's set-up to have run; the features are asked for here because a
        // command whose feature was not agreed on fails without sending.
        session().ensureAllFeatures();
    }
    void TearDown() override {
        // Undoes a test's own close() or reduced handshake while the base fixture is still up, so
        // the next test does not inherit a session that refuses its commands.
        session().ensureAllFeatures();
        ClientSessionTest::TearDown();
    }

    // The one message of that kind the last call sent (sends happen on the caller's thread).
    std::optional<PeerMessage> sent(uint8_t id) { return peer().waitFor(id, 1s); }
};

TEST_F(DndApiBridgeTest, DragStartSendsTheDragAndLeavesTheEffect) {
    TraceSink sink;
    // Copy is 1 and move is 2, so the value 3 is expected in the message, in the entry record and,
    // since dragStart does not write a choice back, in the exit record too.
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_EQ(dragStart(kObject, {15, 0xD002}, MK_LBUTTON, POINT{-5, 300}, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY | DROPEFFECT_MOVE));
    const auto message = sent(host::kDragStart);
    ASSERT_TRUE(message);
    // The sequence number is taken from the received message because the test cannot know it
    // beforehand; all the other bytes are fixed by the arguments. The x of -5 becomes 0xFFFFFFFB
    // as an unsigned 32-bit value.
    EXPECT_EQ(message->raw, host::encode::dragStart(message->seq, kObject, MK_LBUTTON, 0xFFFFFFFBu, 300,
                                                    DROPEFFECT_COPY | DROPEFFECT_MOVE, {15, 0xD002}))
        << "a negative coordinate goes out bit for bit";

    const auto entry = sink.find(TraceFileId::ClientInterfaceBridge, 21);
    ASSERT_EQ(entry.size(), 1u);
    EXPECT_EQ(entry[0].str(0), "dragStart");
    EXPECT_EQ(entry[0].u64(1), kObject);
    EXPECT_EQ(entry[0].u32(2), static_cast<uint32_t>(MK_LBUTTON));
    EXPECT_EQ(entry[0].u32(3), 0xFFFFFFFBu);
    EXPECT_EQ(entry[0].u32(4), 300u);
    EXPECT_EQ(entry[0].u32(5), 3u);
    // The formats are traced in decimal with a comma after each one, the last included: 0xD002 is
    // 53250, hence the trailing comma.
    EXPECT_EQ(entry[0].wstr(6), L"15,53250,");
    const auto exit = sink.find(TraceFileId::ClientInterfaceBridge, 22);
    ASSERT_EQ(exit.size(), 1u);
    EXPECT_EQ(exit[0].u32(1), static_cast<uint32_t>(S_OK));
    EXPECT_EQ(exit[0].u32(2), 3u);
}

TEST_F(DndApiBridgeTest, DragStartWithoutAnEffectSendsNothing) {
    TraceSink sink;
    const size_t before = peer().receivedCount();
    EXPECT_EQ(dragStart(kObject, {15}, MK_LBUTTON, POINT{1, 2}, nullptr), E_INVALIDARG);
    // The count can be compared at once, without a wait, because a message would have gone out on
    // this thread before dragStart returned.
    EXPECT_EQ(peer().receivedCount(), before);
    // The null pointer is caught before the entry record is written: record 20 stands alone and 21
    // is missing, so a trace of this case has no entry line to look for.
    EXPECT_EQ(sink.find(TraceFileId::ClientInterfaceBridge, 20).size(), 1u);
    EXPECT_TRUE(sink.find(TraceFileId::ClientInterfaceBridge, 21).empty());
}

TEST_F(DndApiBridgeTest, DragStartWithoutTheFeatureFails) {
    // The list leaves out 3 and nothing else between 1 and 7. With that handshake dragStart gets
    // as far as trying to send and returns E_FAIL, unlike the E_INVALIDARG of a bad argument.
    ASSERT_NO_FATAL_FAILURE(session().handshake({1, 2, 4, 5, 6, 7}));
    const size_t before = peer().receivedCount();
    DWORD effect = kUntouched;
    EXPECT_EQ(dragStart(kObject, {15}, MK_LBUTTON, POINT{1, 2}, &effect), E_FAIL);
    EXPECT_EQ(effect, kUntouched);
    EXPECT_EQ(peer().receivedCount(), before);
}

// drop blocks until the server answers, so it runs on a thread of its own.
struct DropOutcome {
    DWORD effect = kUntouched;
    // Written on the drop's thread, so it is read only after finishedWithin has returned true; the
    // S_OK set here says nothing about the call.
    HRESULT hr = S_OK;
};

// The lambda holds its own reference to the outcome. If a failed ASSERT ends the test while drop
// still blocks, the address given to drop stays valid for as long as the call object keeps the
// lambda.
std::unique_ptr<integration::BlockingCall> startDrop(std::shared_ptr<DropOutcome> out, uint64_t object,
                                                     POINT point) {
    return std::make_unique<integration::BlockingCall>([out, object, point] {
        out->hr = drop(object, MK_LBUTTON, point, &out->effect);
        return 0;
    });
}

// Covers a plain success, a failure code and the success code 1 (S_FALSE), to show that the
// server's result comes back unchanged as the HRESULT and that its effect is written back even
// when the result is a failure.
TEST_F(DndApiBridgeTest, DropOffersCopyAndReturnsTheServersAnswer) {
    const struct {
        uint32_t effect, result;
    } answers[] = {{DROPEFFECT_COPY, 0}, {DROPEFFECT_NONE, 0x80070005u}, {DROPEFFECT_MOVE, 1}};
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.result);
        // A new sink for each answer, so that the searches below find exactly one record and not
        // those of the earlier rounds.
        TraceSink sink;
        // Has to be in place before the drop starts, because drop does not return until the peer
        // replies.
        peer().answerDropStart(answer.effect, answer.result);
        auto out = std::make_shared<DropOutcome>();
        out->effect = DROPEFFECT_LINK; // never what is offered
        auto call = startDrop(out, kObject, POINT{17, -23});
        ASSERT_TRUE(call->finishedWithin(10s)) << "drop got no answer";
        EXPECT_EQ(out->hr, static_cast<HRESULT>(answer.result));
        EXPECT_EQ(out->effect, answer.effect);
        const auto message = sent(host::kDropStart);
        ASSERT_TRUE(message);
        // The message offers copy although the variable held link. The y of -23 goes out as
        // 0xFFFFFFE9, the same conversion as for a drag start.
        EXPECT_EQ(message->raw, host::encode::dropStart(message->seq, kObject, MK_LBUTTON, 17, 0xFFFFFFE9u,
                                                        DROPEFFECT_COPY));

        const auto entry = sink.find(TraceFileId::ClientInterfaceBridge, 34);
        ASSERT_EQ(entry.size(), 1u);
        EXPECT_EQ(entry[0].str(0), "drop");
        EXPECT_EQ(entry[0].u64(1), kObject);
        EXPECT_EQ(entry[0].u32(2), static_cast<uint32_t>(MK_LBUTTON));
        EXPECT_EQ(entry[0].u32(3), 17u);
        EXPECT_EQ(entry[0].u32(4), 0xFFFFFFE9u);
        EXPECT_EQ(entry[0].u32(5), static_cast<uint32_t>(DROPEFFECT_LINK)) << "the value behind the pointer";
        const auto exit = sink.find(TraceFileId::ClientInterfaceBridge, 35);
        ASSERT_EQ(exit.size(), 1u);
        EXPECT_EQ(exit[0].u32(1), answer.result);
        EXPECT_EQ(exit[0].u32(2), answer.effect) << "the server's effect, written back";
    }
}

TEST_F(DndApiBridgeTest, DropWithoutObjectOrEffectSendsNothing) {
    TraceSink sink;
    const size_t before = peer().receivedCount();
    DWORD effect = kUntouched;
    // Either missing argument gives E_POINTER, where dragStart answers a missing effect with
    // E_INVALIDARG. The two calls are told apart below by their order: the first record has object
    // 0 and a real address, the second the object and address 0.
    EXPECT_EQ(drop(0, MK_LBUTTON, POINT{1, 2}, &effect), E_POINTER);
    EXPECT_EQ(drop(kObject, MK_LBUTTON, POINT{1, 2}, nullptr), E_POINTER);
    EXPECT_EQ(effect, kUntouched);
    EXPECT_EQ(peer().receivedCount(), before);
    const auto refused = sink.find(TraceFileId::ClientInterfaceBridge, 33);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].u64(0), 0u);
    EXPECT_EQ(refused[0].u64(1), reinterpret_cast<uint64_t>(&effect));
    EXPECT_EQ(refused[1].u64(0), kObject);
    EXPECT_EQ(refused[1].u64(1), 0u);
}

TEST_F(DndApiBridgeTest, DropReleasedByACloseFailsAndLeavesTheEffect) {
    auto out = std::make_shared<DropOutcome>();
    auto call = startDrop(out, kObject, POINT{5, 5});
    // The close must come after the message is out. Closing earlier could make the drop fail
    // because it was never sent, and the release of a waiting call would go untested.
    ASSERT_TRUE(peer().waitFor(host::kDropStart, 5s)) << "the drop was not sent";
    EXPECT_FALSE(call->finishedWithin(100ms)) << "it waits for the server";
    session().close();
    ASSERT_TRUE(call->finishedWithin(10s)) << "the close did not release the drop";
    EXPECT_EQ(out->hr, E_FAIL);
    // No answer came, so there is no effect to write back; a caller must go by the HRESULT and not
    // by the variable.
    EXPECT_EQ(out->effect, kUntouched);
}

TEST_F(DndApiBridgeTest, CommandsWithoutResultReachTheServer) {
    TraceSink sink;
    // Of the four commands only this one has its return value checked here; for the others the
    // message at the peer and the trace records are the evidence that they ran.
    EXPECT_EQ(dragCancel(), S_OK);
    auto cancel = sent(host::kDragCancel);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->raw, host::encode::dragCancel(cancel->seq));

    sendFeedback(DROPEFFECT_MOVE);
    auto feedback = sent(host::kSendFeedback);
    ASSERT_TRUE(feedback);
    EXPECT_EQ(feedback->raw, host::encode::sendFeedback(feedback->seq, DROPEFFECT_MOVE));

    potentialDrag();
    auto potential = sent(host::kPotentialDrag);
    ASSERT_TRUE(potential);
    EXPECT_EQ(potential->raw, host::encode::potentialDrag(potential->seq));

    dndComplete(kObject, DROPEFFECT_COPY, DRAGDROP_S_CANCEL);
    auto complete = sent(host::kDragComplete);
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->raw, host::encode::dragComplete(complete->seq, kObject, DROPEFFECT_COPY,
                                                        static_cast<uint32_t>(DRAGDROP_S_CANCEL)));

    const struct {
        // Entry and exit numbers in the order of the calls above: 29 and 30 for dragCancel, 25 and
        // 26 for sendFeedback, 16 and 17 for potentialDrag, 39 and 40 for dndComplete. The second
        // value is how many arguments the record carries, which is none for both dragCancel
        // records.
        uint16_t number;
        size_t arguments;
    } lines[] = {{29, 0}, {30, 0}, {25, 1}, {26, 0}, {16, 1}, {17, 1}, {39, 1}, {40, 1}};
    for (const auto& line : lines) {
        const auto found = sink.find(TraceFileId::ClientInterfaceBridge, line.number);
        ASSERT_EQ(found.size(), 1u) << line.number;
        EXPECT_EQ(found[0].args.size(), line.arguments) << line.number;
    }
    EXPECT_EQ(sink.find(TraceFileId::ClientInterfaceBridge, 25)[0].u32(0),
              static_cast<uint32_t>(DROPEFFECT_MOVE));
    EXPECT_EQ(sink.find(TraceFileId::ClientInterfaceBridge, 16)[0].str(0), "potentialDrag");
    EXPECT_EQ(sink.find(TraceFileId::ClientInterfaceBridge, 40)[0].str(0), "dndComplete");
}

TEST_F(DndApiBridgeTest, DragCancelIsOkEvenWhenNotSent) {
    session().close();
    // Shows first that the exported function does report the unsent message, so the S_OK on the
    // next line can only come from dragCancel ignoring that result.
    EXPECT_EQ(DND_DragCancel(), DND_RESULT_NOT_SENT);
    EXPECT_EQ(dragCancel(), S_OK);
}

// ---- engine settings ----------------------------------------------------------------------------

struct Setter {
    const char* name;
    void (*set)(bool);
    uint32_t infoClass;
    // Record numbers for the four points of a setter: no engine record, entry, refusal by the
    // engine, and exit. They are filled by position, so a row must keep this order, as in 48, 49,
    // 50, 51.
    uint16_t noEngine, entry, refused, exit;
};

const Setter kSetters[] = {
    {"setWdDndEnabled", &setWdDndEnabled, host::kClassDndEnabled, 48, 49, 50, 51},
    {"setWdShouldTrackMousePos", &setWdShouldTrackMousePos, host::kClassTrackMousePosition, 52, 53, 54, 55},
    {"setWdShouldIgnoreSimulatedMouseEvents", &setWdShouldIgnoreSimulatedMouseEvents,
     host::kClassIgnoreSimulatedMouse, 56, 57, 58, 59},
};

TEST_F(DndApiBridgeTest, EachSettingReachesTheEngineWithItsValueAndThread) {
    for (const Setter& setter : kSetters) {
        for (bool value : {true, false}) {
            SCOPED_TRACE(testing::Message() << setter.name << " " << value);
            TraceSink sink;
            // Position in the engine's request log before the call; settings(mark) then leaves out
            // whatever earlier rounds sent.
            const size_t mark = engine().requests().size();
            setter.set(value);
            const auto settings = engine().settings(mark);
            ASSERT_EQ(settings.size(), 1u);
            // The thread id is part of the comparison: the setting has to reach the engine on the
            // thread that called the setter, not on a worker.
            EXPECT_EQ(settings[0],
                      (host::EngineSetting{setter.infoClass, value ? 1u : 0u, 4, 24, GetCurrentThreadId()}));
            const auto requests = engine().requests();
            EXPECT_TRUE(requests.back().isSet);
            EXPECT_TRUE(requests.back().hadBlock);

            const auto entry = sink.find(TraceFileId::ClientInterfaceBridge, setter.entry);
            ASSERT_EQ(entry.size(), 1u);
            // setWdDndEnabled puts its name first in the entry record, which moves the value to
            // argument 1; the other two setters trace the value alone, at argument 0.
            const size_t valueAt = setter.infoClass == host::kClassDndEnabled ? 1 : 0;
            EXPECT_EQ(entry[0].u32(valueAt), value ? 1u : 0u);
            const auto exit = sink.find(TraceFileId::ClientInterfaceBridge, setter.exit);
            ASSERT_EQ(exit.size(), 1u);
            EXPECT_EQ(exit[0].str(0), setter.name);
            EXPECT_TRUE(sink.find(TraceFileId::ClientInterfaceBridge, setter.refused).empty());
        }
    }
}

TEST_F(DndApiBridgeTest, RefusedSettingsAreTracedWithTheStatus) {
    for (const Setter& setter : kSetters) {
        SCOPED_TRACE(setter.name);
        TraceSink sink;
        engine().failClass(setter.infoClass, 0x77);
        setter.set(true);
        // The second refusal comes from a different cause: without the procedure table the traced
        // status is kStatusMissingPointer and not the 0x77 set above.
        engine().setNullProcedureTable(true);
        setter.set(true);
        // Restored before the first ASSERT, which could leave the test early and let the engine
        // double go on without its table.
        engine().setNullProcedureTable(false);
        const auto refused = sink.find(TraceFileId::ClientInterfaceBridge, setter.refused);
        ASSERT_EQ(refused.size(), 2u);
        EXPECT_EQ(refused[0].str(0), setter.name);
        EXPECT_EQ(refused[0].u32(1), 0x77u);
        EXPECT_EQ(refused[1].u32(1), host::kStatusMissingPointer) << "no engine procedure table";
        // A refused setting still writes its exit record, so an exit line alone does not mean that
        // the engine took the value.
        EXPECT_EQ(sink.find(TraceFileId::ClientInterfaceBridge, setter.exit).size(), 2u);
    }
}

// As before the driver was ever opened: no engine record to send through.
class WithoutEngineRecord {
public:
    // Swaps the shared pointer for null in one atomic step and remembers the old one. The record
    // itself is neither changed nor freed.
    WithoutEngineRecord() : saved(channel::savedDriverRecord.exchange(nullptr)) {}
    // Runs at the end of the scope however it is left, so the tests that follow find their engine
    // again.
    ~WithoutEngineRecord() { channel::savedDriverRecord = saved; }
    // A copy would put the same pointer back a second time, possibly in the middle of another
    // object's scope.
    WithoutEngineRecord(const WithoutEngineRecord&) = delete;
    WithoutEngineRecord& operator=(const WithoutEngineRecord&) = delete;

private:
    void* saved;
};

TEST_F(DndApiBridgeTest, WithoutAnOpenDriverNothingIsSent) {
    TraceSink sink;
    const size_t mark = engine().requests().size();
    {
        // The inner block limits the missing record to the setter calls; the engine is back before
        // anything is checked.
        WithoutEngineRecord neverOpened;
        for (const Setter& setter : kSetters)
            setter.set(true);
    }
    EXPECT_EQ(engine().requests().size(), mark);
    for (const Setter& setter : kSetters) {
        const auto missing = sink.find(TraceFileId::ClientInterfaceBridge, setter.noEngine);
        ASSERT_EQ(missing.size(), 1u) << setter.name;
        if (setter.infoClass == host::kClassDndEnabled) {
            EXPECT_EQ(missing[0].str(0), "setWdDndEnabled");
        } else {
            EXPECT_TRUE(missing[0].args.empty()) << setter.name;
        }
        // The check for the engine comes ahead of the entry record, so each setter leaves its
        // noEngine number and not its entry number.
        EXPECT_TRUE(sink.find(TraceFileId::ClientInterfaceBridge, setter.entry).empty());
    }
}

TEST_F(DndApiBridgeTest, MouseTrackingSetsTheFlagAndTellsTheEngine) {
    TraceSink sink;
    const HWND window = engine().sessionWindow();
    const size_t mark = engine().requests().size();
    setShouldTrackMouseForDnd(true, window);
    EXPECT_EQ(DND_ShouldUpdateMouse(), 1);
    // Also puts the flag back to off. The check of the old flag below expects 0 at the first call,
    // so a test that left tracking on would break it.
    setShouldTrackMouseForDnd(false, nullptr);
    EXPECT_EQ(DND_ShouldUpdateMouse(), 0);
    const auto settings = engine().settings(mark);
    ASSERT_EQ(settings.size(), 2u);
    EXPECT_EQ(settings[0].infoClass, host::kClassTrackMousePosition);
    EXPECT_EQ(settings[0].value, 1u);
    EXPECT_EQ(settings[1].value, 0u);

    const auto entries = sink.find(TraceFileId::MouseTracking, 10);
    const auto exits = sink.find(TraceFileId::MouseTracking, 11);
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_EQ(exits.size(), 2u);
    EXPECT_EQ(entries[0].str(0), "setShouldTrackMouseForDnd");
    // Arguments 1 to 3 are the flag before the call, the value asked for and the window; the exit
    // record has the flag after it. The two calls therefore read 0 to 1 with the window, then 1 to
    // 0 with a null window.
    EXPECT_EQ(entries[0].u32(1), 0u) << "the old flag";
    EXPECT_EQ(entries[0].u32(2), 1u);
    EXPECT_EQ(entries[0].u64(3), reinterpret_cast<uint64_t>(window));
    EXPECT_EQ(exits[0].u32(1), 1u) << "the new flag";
    EXPECT_EQ(entries[1].u32(1), 1u);
    EXPECT_EQ(entries[1].u64(3), 0u);
    EXPECT_EQ(exits[1].u32(1), 0u);
}

TEST_F(DndApiBridgeTest, MouseTrackingWithoutAnOpenDriverStillSetsTheFlag) {
    TraceSink sink;
    const size_t mark = engine().requests().size();
    {
        WithoutEngineRecord neverOpened;
        setShouldTrackMouseForDnd(true, engine().sessionWindow());
        EXPECT_EQ(DND_ShouldUpdateMouse(), 1);
        setShouldTrackMouseForDnd(false, nullptr);
    }
    // One record for each of the two calls: the flag changes although the setter behind it gives
    // up, so the flag does not tell whether the engine was informed.
    EXPECT_EQ(sink.find(TraceFileId::ClientInterfaceBridge, 52).size(), 2u);
    EXPECT_TRUE(engine().settings(mark).empty()) << "no class 115 without an engine record";
    EXPECT_EQ(DND_ShouldUpdateMouse(), 0);
}

TEST_F(DndApiBridgeTest, EachTraceSiteHasItsFlagLevelAndName) {
    const auto& bridge = TraceFileId::ClientInterfaceBridge;
    const auto& tracking = TraceFileId::MouseTracking;
    auto started = [] {
        DWORD effect = DROPEFFECT_COPY;
        dragStart(kObject, {15}, MK_LBUTTON, POINT{1, 2}, &effect);
    };
    auto dropped = [this] {
        peer().answerDropStart(DROPEFFECT_COPY, 0);
        // The outcome is not looked at here, but the call must finish before the lambda ends. The
        // answer is set up anew in each run because the entry and the exit row both perform a
        // drop.
        auto call = startDrop(std::make_shared<DropOutcome>(), kObject, POINT{3, 4});
        EXPECT_TRUE(call->finishedWithin(10s)) << "drop got no answer";
    };
    auto feedback = [] { sendFeedback(DROPEFFECT_COPY); };
    auto potential = [] { potentialDrag(); };
    auto cancelled = [] { dragCancel(); };
    auto completed = [] { dndComplete(kObject, DROPEFFECT_COPY, S_OK); };
    // Returns an action instead of acting: the engine record is taken away only while the row
    // runs, not while the table is being built.
    auto withoutEngine = [](void (*set)(bool)) {
        return [set] {
            WithoutEngineRecord neverOpened;
            set(true);
        };
    };
    auto refused = [this](void (*set)(bool), uint32_t infoClass) {
        // Captures the setter and the class by value, since the parameters of the outer lambda are
        // gone by the time the row is run.
        return [this, set, infoClass] {
            engine().failClass(infoClass, 0x77);
            set(true);
            // Cleared within the same action, so that rows further down, such as the exit of the
            // same setter, run with an engine that accepts the class again.
            engine().clearFailures();
        };
    };
    // Hides the fixture's sent() for the rest of this test; here it makes an action that turns a
    // setting off with the engine present.
    auto sent = [](void (*set)(bool)) { return [set] { set(false); }; };
    auto track = [this] {
        setShouldTrackMouseForDnd(true, engine().sessionWindow());
        setShouldTrackMouseForDnd(false, nullptr);
    };
    const auto dndEnabled = host::kClassDndEnabled;
    const auto trackMouse = host::kClassTrackMousePosition;
    const auto ignoreMouse = host::kClassIgnoreSimulatedMouse;
    // Each row holds a label, the trace file, the record number, its flag and level, the name
    // expected as first argument (null where there is none), the number of arguments and the
    // action that produces the record. A name counts as an argument: the 7 of dragStart's entry
    // are the name and six values.
    const TraceSite sites[] = {
        {"dragStart without effect", bridge, 20, KVT_ERROR, 9, nullptr, 0,
         [] { dragStart(kObject, {15}, 0, POINT{}, nullptr); }},
        {"dragStart entry", bridge, 21, KVT_ENTRYEXIT, 12, "dragStart", 7, started},
        {"dragStart exit", bridge, 22, KVT_ENTRYEXIT, 12, "dragStart", 3, started},
        {"sendFeedback entry", bridge, 25, KVT_ENTRYEXIT, 12, nullptr, 1, feedback},
        {"sendFeedback exit", bridge, 26, KVT_ENTRYEXIT, 12, nullptr, 0, feedback},
        {"potentialDrag entry", bridge, 16, KVT_ENTRYEXIT, 12, "potentialDrag", 1, potential},
        {"potentialDrag exit", bridge, 17, KVT_ENTRYEXIT, 12, "potentialDrag", 1, potential},
        {"dragCancel entry", bridge, 29, KVT_ENTRYEXIT, 12, nullptr, 0, cancelled},
        {"dragCancel exit", bridge, 30, KVT_ENTRYEXIT, 12, nullptr, 0, cancelled},
        {"drop without object", bridge, 33, KVT_ERROR, 9, nullptr, 2,
         [] {
             DWORD effect = 0;
             drop(0, 0, POINT{}, &effect);
         }},
        {"drop entry", bridge, 34, KVT_ENTRYEXIT, 12, "drop", 6, dropped},
        {"drop exit", bridge, 35, KVT_ENTRYEXIT, 12, "drop", 3, dropped},
        {"dndComplete entry", bridge, 39, KVT_ENTRYEXIT, 12, "dndComplete", 1, completed},
        {"dndComplete exit", bridge, 40, KVT_ENTRYEXIT, 12, "dndComplete", 1, completed},
        {"114 without engine", bridge, 48, KVT_ERROR, 9, "setWdDndEnabled", 1,
         withoutEngine(&setWdDndEnabled)},
        {"114 entry", bridge, 49, KVT_ENTRYEXIT, 12, "setWdDndEnabled", 2, sent(&setWdDndEnabled)},
        {"114 refused", bridge, 50, KVT_ERROR, 9, "setWdDndEnabled", 2,
         refused(&setWdDndEnabled, dndEnabled)},
        {"114 exit", bridge, 51, KVT_ENTRYEXIT, 12, "setWdDndEnabled", 1, sent(&setWdDndEnabled)},
        {"115 without engine", bridge, 52, KVT_ERROR, 9, nullptr, 0,
         withoutEngine(&setWdShouldTrackMousePos)},
        {"115 entry", bridge, 53, KVT_ENTRYEXIT, 12, nullptr, 1, sent(&setWdShouldTrackMousePos)},
        {"115 refused", bridge, 54, KVT_ERROR, 9, "setWdShouldTrackMousePos", 2,
         refused(&setWdShouldTrackMousePos, trackMouse)},
        {"115 exit", bridge, 55, KVT_ENTRYEXIT, 12, "setWdShouldTrackMousePos", 1,
         sent(&setWdShouldTrackMousePos)},
        {"116 without engine", bridge, 56, KVT_ERROR, 9, nullptr, 0,
         withoutEngine(&setWdShouldIgnoreSimulatedMouseEvents)},
        {"116 entry", bridge, 57, KVT_ENTRYEXIT, 12, nullptr, 1,
         sent(&setWdShouldIgnoreSimulatedMouseEvents)},
        {"116 refused", bridge, 58, KVT_ERROR, 9, "setWdShouldIgnoreSimulatedMouseEvents", 2,
         refused(&setWdShouldIgnoreSimulatedMouseEvents, ignoreMouse)},
        {"116 exit", bridge, 59, KVT_ENTRYEXIT, 12, "setWdShouldIgnoreSimulatedMouseEvents", 1,
         sent(&setWdShouldIgnoreSimulatedMouseEvents)},
        {"mouse tracking entry", tracking, 10, KVT_ENTRYEXIT, 12, "setShouldTrackMouseForDnd", 4, track},
        {"mouse tracking exit", tracking, 11, KVT_ENTRYEXIT, 12, "setShouldTrackMouseForDnd", 2, track},
    };
    for (const TraceSite& site : sites)
        expectTraceSite(site);
}

TEST_F(DndApiBridgeTest, DragStartCutsAListLongerThanItsCountTo255) {
    std::vector<uint32_t> formats(300);
    // Distinct rising values, 1 to 300, so that a list cut at the wrong end or shifted by one
    // would differ from the expected bytes.
    for (size_t i = 0; i < formats.size(); ++i)
        formats[i] = static_cast<uint32_t>(i + 1);
    DWORD effect = DROPEFFECT_COPY;
    // The cut is silent: the caller gets S_OK although the formats 256 to 300 never leave. A count
    // of 300 kept in 8 bits would be 300 - 256 = 44.
    EXPECT_EQ(dragStart(kObject, formats, MK_LBUTTON, POINT{1, 2}, &effect), S_OK);
    const auto message = sent(host::kDragStart);
    ASSERT_TRUE(message);
    const std::vector<uint32_t> first(formats.begin(), formats.begin() + 255);
    EXPECT_EQ(message->raw,
              host::encode::dragStart(message->seq, kObject, MK_LBUTTON, 1, 2, DROPEFFECT_COPY, first))
        << "the 8-bit count does not wrap around to 44";
}

} // namespace
} // namespace client_tests
