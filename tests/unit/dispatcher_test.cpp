/*
 * The tests push encoded command messages through a dispatcher and compare three records
 * afterwards: the calls its listeners received, the tracer's log lines and the dispatcher's error
 * texts. Both recording listeners append to one shared vector, so the order of calls across
 * listeners is visible as well as their number. Messages come from the wire builders, and a test
 * makes a bad one by overwriting or dropping bytes of a good one. Dispatch is synchronous, so
 * every result is read as soon as the delivering call returns. The factory test at the end stands
 * apart and uses neither the fixture nor a listener.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "channel/DNDCommandDispatcher.h"
#include "channel/Factories.h"
#include "channel/wire/Builders.h"
#include "support/FakeChannel.h"
#include "support/TraceSink.h"

namespace {

// A dispatcher of its own per test: the process-wide one keeps every listener it was given.
class TestDispatcher : public DNDCommandDispatcher {};

// One call as a listener saw it. The slot field holds slot * 100 + listener id, so one number
// tells both which overload ran and who received it. The data pointer is kept as an address and
// not copied, so it is good for comparing only while the message buffer lives.
struct Call {
    int slot;
    uint32_t sequence;
    const uint8_t* data;
    IDNDVirtualChannel* channel;
    size_t dispatchLinesSeen; // Tracer lines logged when the call came in
};

// Reads string argument 0 of the tracer's message 14, in the order the sink kept them.
// RecordingListener also calls this in the middle of a dispatch, to count the lines logged so far.
std::vector<std::string> tracerLines(TraceSink& sink) {
    std::vector<std::string> lines;
    for (const auto& record : sink.find(TraceFileId::Tracer, 14))
        lines.push_back(record.str(0));
    return lines;
}

// Refused messages and exceptions thrown by listeners both end up under this message number, so an
// empty result means that neither happened.
std::vector<std::string> errorTexts(TraceSink& sink) {
    std::vector<std::string> texts;
    for (const auto& record : sink.find(TraceFileId::CommandDispatcher, 10))
        texts.push_back(record.str(0));
    return texts;
}

// Gives every overload its own slot number, so a message routed to the wrong overload shows as a
// wrong number. The slots are not the command ids: DragStart is command 7 but slot 6.
class RecordingListener final : public IDNDCommandDispatcherListener {
public:
    RecordingListener(std::vector<Call>& log, TraceSink& sink, int id) : log_(log), sink_(sink), id_(id) {}

    int id() const { return id_; }
    // Arms one slot at a time. The initial -1 matches no slot, so a listener does not throw unless
    // told to.
    void throwOnSlot(int slot) { throwSlot_ = slot; }

    // There is no parsed record here to take a sequence number from, so 0 is stored.
    void OnUnknownCommand(IDNDVirtualChannel* channel, const uint8_t* data, uint16_t) override {
        record(0, channel, data, 0);
    }
    void OnCommand(IDNDVirtualChannel* c, const _DND_DRAGCOMPLETE* r) override { record(1, c, r); }
    void OnCommand(IDNDVirtualChannel* c, const _DND_SENDFEEDBACK* r) override { record(2, c, r); }
    void OnCommand(IDNDVirtualChannel* c, const _DND_DROPSTARTREPLY* r) override { record(3, c, r); }
    void OnCommand(IDNDVirtualChannel* c, const _DND_DROPSTART* r) override { record(4, c, r); }
    void OnCommand(IDNDVirtualChannel* c, const _DND_DRAGCANCEL* r) override { record(5, c, r); }
    void OnCommand(IDNDVirtualChannel* c, const _DND_DRAGSTART* r) override { record(6, c, r); }
    void OnCommand(IDNDVirtualChannel* c, const _DND_POTENTIALDRAG* r) override { record(7, c, r); }
    void OnCommand(IDNDVirtualChannel* c, const _DND_REGISTERFORMATREPLY* r) override { record(8, c, r); }
    void OnCommand(IDNDVirtualChannel* c, const _DND_REGISTERFORMAT* r) override { record(9, c, r); }
    void OnCommand(IDNDVirtualChannel* c, const _DND_COM* r) override { record(10, c, r); }
    void OnCommand(IDNDVirtualChannel* c, const _DND_ACK* r) override { record(11, c, r); }
    void OnCommand(IDNDVirtualChannel* c, const _DND_SYN* r) override { record(12, c, r); }

private:
    // Takes the raw address and the sequence number out of any typed record and passes them to the
    // four-argument overload, which does the storing.
    template <class Record> void record(int slot, IDNDVirtualChannel* channel, const Record* r) {
        record(slot, channel, r->data(), r->sequence());
    }
    void record(int slot, IDNDVirtualChannel* channel, const uint8_t* data, uint32_t sequence) {
        // Slot 6 on listener 1 is stored as 601. The tracer lines are counted at this moment,
        // which is how a test can tell that the log line came before the call.
        log_.push_back(Call{slot * 100 + id_, sequence, data, channel, tracerLines(sink_).size()});
        // The throw comes after the push, so the call of a failing listener is still on record.
        if (slot == throwSlot_) throw std::runtime_error("listener " + std::to_string(id_) + " failed");
    }

    // Both references must outlive the listener. The fixture ensures this by declaring the sink
    // and the vector ahead of its listeners.
    std::vector<Call>& log_;
    TraceSink& sink_;
    int id_;
    int throwSlot_ = -1;
};

class Dispatcher : public testing::Test {
protected:
    // The length travels as 16 bits, so a message must stay below 65536 bytes. The dispatcher gets
    // a pointer into the caller's vector, not a copy.
    void deliver(const std::vector<uint8_t>& bytes) {
        dispatcher.OnDataArrival(&channel, bytes.data(), static_cast<uint16_t>(bytes.size()));
    }

    TraceSink sink;
    FakeChannel channel;
    TestDispatcher dispatcher;
    std::vector<Call> calls;
    RecordingListener first{calls, sink, 1};
    RecordingListener second{calls, sink, 2};
};

// Reduces the calls to their encoded slots, so that one comparison checks the number, the targets
// and the order.
std::vector<int> slotsOf(const std::vector<Call>& calls) {
    std::vector<int> out;
    for (const Call& c : calls)
        out.push_back(c.slot);
    return out;
}

TEST_F(Dispatcher, DragStartReachesItsSlotOnceAfterTheLogLine) {
    dispatcher.AddListener(&first);
    const uint32_t formats[] = {0xD002};
    const std::vector<uint8_t> bytes = buildDragStart(5, 0x42, 1, 2, 3, 1, 1, formats);
    ASSERT_EQ(bytes.size(), 40u);
    deliver(bytes);

    ASSERT_EQ(slotsOf(calls), (std::vector<int>{601}));
    // Equal addresses show that the listener looks straight into the delivered buffer.
    EXPECT_EQ(calls[0].data, bytes.data());
    EXPECT_EQ(calls[0].channel, &channel);
    EXPECT_EQ(calls[0].sequence, 5u);
    // One line was already logged when the listener ran, so the log line precedes the call.
    EXPECT_EQ(calls[0].dispatchLinesSeen, 1u);
    EXPECT_EQ(tracerLines(sink),
              (std::vector<std::string>{
                  "DNDCommandDispatcher::OnDataArrival command = DragStart, seq = 5, dispatching..."}));
    EXPECT_TRUE(sink.find(TraceFileId::Tracer, 11).empty()); // the line is not logged again at scope end
    EXPECT_TRUE(errorTexts(sink).empty());
}

TEST_F(Dispatcher, EveryCommandReachesItsOwnSlot) {
    dispatcher.AddListener(&first);
    const CapabilityEntry caps[] = {{1, {0, 0}}};
    const uint32_t formats[] = {15};
    // Each row pairs a message with the slot it must reach, and each message uses its command id
    // as its sequence number. DragCancel is therefore built with 12, although it stands between
    // commands 7 and 8.
    const std::vector<std::pair<std::vector<uint8_t>, int>> cases = {
        {buildCapsMessage(DNDCommandId::Syn, 1, caps, 1), 12},
        {buildCapsMessage(DNDCommandId::Ack, 2, caps, 1), 11},
        {buildCapsMessage(DNDCommandId::Com, 3, caps, 1), 10},
        {buildRegisterFormat(4, 1, formats), 9},
        {buildRegisterFormatReply(5, 0, 0, nullptr), 8},
        {buildPotentialDrag(6), 7},
        {buildDragStart(7, 0, 0, 0, 0, 0, 0, nullptr), 6},
        {buildDragCancel(12), 5},
        {buildDropStart(8, 0, 0, 0, 0, 1), 4},
        {buildDropStartReply(9, 1, 0), 3},
        {buildSendFeedback(10, 1), 2},
        {buildDragComplete(11, 0, 1, 0), 1},
    };
    for (const auto& [bytes, slot] : cases) {
        // Only the calls are reset per message. The tracer lines pile up over the loop, so their
        // final count must equal the number of rows.
        calls.clear();
        deliver(bytes);
        ASSERT_EQ(slotsOf(calls), (std::vector<int>{slot * 100 + 1})) << "command " << int(bytes[0]);
        EXPECT_EQ(calls[0].sequence, bytes[0]); // each message carries its id as sequence number
    }
    EXPECT_TRUE(errorTexts(sink).empty());
    EXPECT_EQ(tracerLines(sink).size(), cases.size());
}

TEST_F(Dispatcher, MalformedDragCancelIsLoggedThenDropped) {
    dispatcher.AddListener(&first);
    std::vector<uint8_t> bytes = buildDragCancel(3);
    // The buffer itself keeps its full size, so the message passes the minimum length check and is
    // logged. The wrong length field then has it refused before a listener is called.
    bytes[5] = 12; // length field
    deliver(bytes);

    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(tracerLines(sink),
              (std::vector<std::string>{
                  "DNDCommandDispatcher::OnDataArrival command = DragCancel, seq = 3, dispatching..."}));
    EXPECT_EQ(errorTexts(sink),
              (std::vector<std::string>{
                  "Malformatted struct _DND_DRAGCANCEL command! Expected 11 byte(s), got 11 byte(s)!"}));
}

TEST_F(Dispatcher, UnknownIdsAreTracedWithoutLogLine) {
    dispatcher.AddListener(&first);
    // Valid ids run from 1 to 12, so 0 and 13 are the nearest neighbours on either side. The name
    // lookup fails before a log line can be built, and OnUnknownCommand is not called either.
    for (uint8_t id : {0, 13, 200}) {
        std::vector<uint8_t> bytes = buildDragCancel(1);
        bytes[0] = id;
        deliver(bytes);
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(tracerLines(sink).empty());
    EXPECT_EQ(errorTexts(sink), (std::vector<std::string>(3, "invalid map<K, T> key")));
}

TEST_F(Dispatcher, ShortMessagesAreRejectedUnread) {
    dispatcher.AddListener(&first);
    // The largest length, 10, is one byte short of the 11 that a message needs at least.
    for (size_t length : {0, 5, 10}) {
        // Byte 0 would name DragStart if it were read.
        std::vector<uint8_t> bytes(length, 7);
        // An empty message comes with a null pointer, so the dispatcher has to decide by the
        // length before it touches the data.
        dispatcher.OnDataArrival(&channel, length == 0 ? nullptr : bytes.data(),
                                 static_cast<uint16_t>(length));
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(tracerLines(sink).empty());
    EXPECT_EQ(errorTexts(sink), (std::vector<std::string>{
                                    "Malformatted command! Expected at least 11 byte(s), got 0 byte(s)!",
                                    "Malformatted command! Expected at least 11 byte(s), got 5 byte(s)!",
                                    "Malformatted command! Expected at least 11 byte(s), got 10 byte(s)!"}));
}

// Delivers one message for each kind of refusal: too short, unknown id and wrong length field. At
// exactly the normal level all 3 are traced, one level lower none are, and other flags show none
// even with all levels on.
TEST_F(Dispatcher, RejectionsAreTracedAtTheNormalLevelUnderTheErrorFlag) {
    const std::vector<uint8_t> shortMessage(5, 7);
    std::vector<uint8_t> unknown = buildDragCancel(1);
    unknown[0] = 0;
    std::vector<uint8_t> malformed = buildDragCancel(2);
    malformed[5] = 12;
    struct Row {
        uint32_t flags;
        uint8_t level;
        size_t traced;
    };
    const Row rows[] = {
        {KVT_ERROR, TraceLevelNormal, 3},
        {KVT_ERROR, TraceLevelNormal - 1, 0},
        {KVT_INFO | KVT_ENTRYEXIT, TraceSink::AllLevels, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "flags " << row.flags << " level " << int(row.level));
        sink.enable(row.flags, row.level);
        // Clearing inside the loop makes each row count its own three deliveries only.
        sink.clear();
        deliver(shortMessage);
        deliver(unknown);
        deliver(malformed);
        EXPECT_EQ(row.traced, errorTexts(sink).size());
    }
}

// The number is unsigned on the wire but printed as a signed 32-bit value, so 0x80000000 becomes
// -2147483648 and 0xFFFFFFFF becomes -1.
TEST_F(Dispatcher, HighSequenceNumbersArePrintedSigned) {
    deliver(buildPotentialDrag(0x80000000u));
    deliver(buildPotentialDrag(0xFFFFFFFFu));
    EXPECT_EQ(
        tracerLines(sink),
        (std::vector<std::string>{
            "DNDCommandDispatcher::OnDataArrival command = PotentialDrag, seq = -2147483648, dispatching...",
            "DNDCommandDispatcher::OnDataArrival command = PotentialDrag, seq = -1, dispatching..."}));
}

TEST_F(Dispatcher, ListenersAreKeptOnceInRegistrationOrder) {
    dispatcher.AddListener(&second);
    dispatcher.AddListener(&first);
    // Adding a known listener again neither doubles its calls nor moves it to the end, hence 202
    // before 201.
    dispatcher.AddListener(&second);
    deliver(buildSendFeedback(1, 1));
    EXPECT_EQ(slotsOf(calls), (std::vector<int>{202, 201}));
}

TEST_F(Dispatcher, ThrowingListenerStopsTheDispatch) {
    dispatcher.AddListener(&first);
    dispatcher.AddListener(&second);
    // Slot 4 is the drop start. The first listener records 401 and throws, the second is not
    // reached, and the exception ends as an error text instead of leaving OnDataArrival.
    first.throwOnSlot(4);
    deliver(buildDropStart(1, 0, 0, 0, 0, 1));
    EXPECT_EQ(slotsOf(calls), (std::vector<int>{401}));
    EXPECT_EQ(errorTexts(sink), (std::vector<std::string>{"listener 1 failed"}));

    // Still usable afterwards.
    calls.clear();
    // The first listener is still armed for slot 4, but a drag cancel arrives at slot 5, so both
    // listeners get it.
    deliver(buildDragCancel(2));
    EXPECT_EQ(slotsOf(calls), (std::vector<int>{501, 502}));
}

TEST_F(Dispatcher, WithoutListenersAMessageIsStillValidatedAndLogged) {
    deliver(buildSendFeedback(9, 1));
    std::vector<uint8_t> bad = buildSendFeedback(10, 1);
    // The buffer shrinks to 14 bytes and the length field is set to match, so the two agree and
    // only the size expected for the struct, 15, is violated.
    bad.pop_back();
    bad[5] = 14;
    deliver(bad);
    EXPECT_EQ(tracerLines(sink).size(), 2u);
    EXPECT_EQ(errorTexts(sink),
              (std::vector<std::string>{
                  "Malformatted struct _DND_SENDFEEDBACK command! Expected 15 byte(s), got 14 byte(s)!"}));
}

TEST_F(Dispatcher, CommandNames) {
    // Stands in command id order, so the name of id n is at index n - 1.
    const char* expected[] = {
        "DNDSyn",    "DNDAck",    "DNDCom",         "RegisterFormat", "RegisterFormatReply", "PotentialDrag",
        "DragStart", "DropStart", "DropStartReply", "SendFeedback",   "DragComplete",        "DragCancel"};
    for (uint8_t id = 1; id <= 12; ++id) {
        EXPECT_STREQ(DNDCommandDispatcher::commandName(id), expected[id - 1]);
        EXPECT_TRUE(dispatcher.hasCommand(id));
    }
    for (int id : {0, 13, 255}) {
        EXPECT_FALSE(dispatcher.hasCommand(static_cast<uint8_t>(id)));
        try {
            DNDCommandDispatcher::commandName(static_cast<uint8_t>(id));
            // Reached only if the lookup did not throw. The failure is recorded and the remaining
            // ids are still tried.
            ADD_FAILURE() << id;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid map<K, T> key");
        }
    }
}

// Asking twice must give the same pointer. The test does not delete it, since the instance is
// shared by the whole process.
TEST(DispatcherFactory, YieldsOneInstance) {
    DNDCommandDispatcher* a = DNDCommandDispatcherFactory::GetInstance()->create();
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(a, DNDCommandDispatcherFactory::GetInstance()->create());
}

} // namespace
