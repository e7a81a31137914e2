// The server's handshake through the real module: Syn answered by Ack, Com completing it.
#include "integration/DndExports.h"
#include "integration/Session.h"

namespace integration {
namespace {

using host::Capability;
using host::kAck;
using host::kCom;

// Drives one shared session with a scripted server peer and checks what the module sends back,
// byte by byte where the layout matters. A Syn must yield an Ack holding the filtered list, an Ack
// must yield a Com repeating its entries, and a Com yields no checked reply but runs the connected
// callbacks, seen as session-window queries in the engine's request log. Malformed messages must
// yield nothing and leave the channel usable. Because log and counters outlive a single test, the
// tests take a mark or count before sending and judge only what follows it.
struct SynCase {
    const char* name;
    std::vector<uint8_t> offered;
    std::vector<uint8_t> answered;
};

void PrintTo(const SynCase& c, std::ostream* out) {
    *out << c.name;
}

// SessionTest already brings the googletest base class, so the parameter comes from
// WithParamInterface; TestWithParam would add a second Test base.
class SynIsAnswered : public SessionTest, public ::testing::WithParamInterface<SynCase> {};

TEST_P(SynIsAnswered, WithTheSortedIntersectionOfBothLists) {
    const SynCase& c = GetParam();
    peer().setAnswerAck(false);
    std::vector<Capability> offered;
    // The non-zero bytes make an echoed entry distinguishable from one the module built itself,
    // which must carry zeros.
    for (uint8_t id : c.offered)
        offered.push_back({id, 0xAB, 0xCD});
    const size_t writesBefore = engine().writes().size();
    peer().send(host::encode::syn(peer().nextSeq(), offered));

    const auto ack = peer().waitFor(kAck, 5s);
    ASSERT_TRUE(ack);
    EXPECT_TRUE(ack->wellFormed()) << host::describe(*ack);
    EXPECT_EQ(ack->capIds(), c.answered);
    // The length covers the 12-byte header plus 3 bytes per entry: {2, 5} gives 18, and an empty
    // list still gives an Ack of 12.
    EXPECT_EQ(ack->length, 12 + 3 * c.answered.size());
    EXPECT_EQ(ack->raw.size(), ack->length);
    EXPECT_EQ(ack->seq % 2, 1u) << "the module's own numbers are odd";
    for (const auto& cap : ack->caps)
        EXPECT_EQ(cap, (Capability{cap.id, 0, 0})) << "own entries carry zeros";
    for (size_t i = 7; i < 11; ++i)
        EXPECT_EQ(ack->raw[i], 0) << "reserved byte " << i;

    // One write per message, with the low half of the write context and the channel's number.
    const auto writes = engine().writes();
    ASSERT_EQ(writes.size(), writesBefore + 1);
    const auto& w = writes.back();
    EXPECT_EQ(w.context, static_cast<uint32_t>(engine().options().writeContext));
    EXPECT_EQ(w.channel, engine().options().channelNumber);
    EXPECT_EQ(w.reserved1, 0u);
    EXPECT_EQ(w.reserved2, 0u);
    // The Ack is written from within the data-arrival callback, not handed to another thread.
    EXPECT_EQ(w.threadId, engine().networkThreadId());
}

// Identifiers outside 1 to 7 are dropped, repeats collapse and the order becomes ascending: {2, 2,
// 5} gives {2, 5}, and {9, 10, 0} gives an empty list, which is still answered.
INSTANTIATE_TEST_SUITE_P(
    Lists, SynIsAnswered,
    ::testing::Values(SynCase{"OneToEight", {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7}},
                      SynCase{"Descending", {7, 3, 1}, {1, 3, 7}}, SynCase{"Duplicates", {2, 2, 5}, {2, 5}},
                      SynCase{"Shuffled", {6, 5, 4, 3, 2, 1, 7}, {1, 2, 3, 4, 5, 6, 7}},
                      SynCase{"OnlyUnknown", {9, 10, 0}, {}}, SynCase{"EmptyList", {}, {}},
                      SynCase{"Single", {5}, {5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, SynOfOneToEightIsAnsweredWith33Bytes) {
    peer().setAnswerAck(false);
    peer().startHandshake({1, 2, 3, 4, 5, 6, 7, 8});
    const auto ack = peer().waitFor(kAck, 5s);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->raw.size(), 33u);
    // Byte 11 holds the entry count: 8 is dropped, 7 entries remain, and 12 + 3 * 7 makes the 33
    // bytes.
    EXPECT_EQ(ack->raw[11], 7);
}

TEST_F(SessionTest, SuccessiveMessagesOfTheModuleCountUpByTwo) {
    peer().setAnswerAck(false);
    peer().startHandshake();
    peer().startHandshake();
    const auto first = peer().waitFor(kAck, 5s);
    // This relies on waitFor handing out each received message once; getting the first Ack again
    // would fail the comparison below.
    const auto second = peer().waitFor(kAck, 5s);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->seq, first->seq + 2);
}

TEST_F(SessionTest, ComRunsEveryConnectedCallbackOnTheDeliveringThread) {
    const size_t mark = engine().requests().size();
    peer().send(host::encode::com(peer().nextSeq(), host::capabilities({1, 2, 3, 4, 5, 6, 7})));
    // The search starts at the mark, so queries from earlier handshakes do not satisfy it. The
    // result is an index into the log, or -1 on timeout.
    ASSERT_GE(
        engine().waitForRequest(
            mark, [](const host::EngineRequest& r) { return r.infoClass == host::kClassSessionWindow; }, 5s),
        0);
    // The first query only shows that one callback ran; the others may still be running, so the
    // count waits until the delivery is over.
    ASSERT_TRUE(engine().waitIdle(10s));

    size_t windowQueries = 0;
    const auto requests = engine().requests();
    for (size_t i = mark; i < requests.size(); ++i) {
        if (requests[i].infoClass != host::kClassSessionWindow) continue;
        ++windowQueries;
        EXPECT_FALSE(requests[i].isSet);
        EXPECT_EQ(requests[i].blockLength, 40u);
        EXPECT_EQ(requests[i].threadId, engine().networkThreadId());
    }
    // Every open of this process that reached the channel registered one more connected callback.
    EXPECT_EQ(windowQueries, host().channelOpens());

    auto isSupported = dndExport<DndNoArguments>(host(), "DND_IsSupported");
    ASSERT_NE(isSupported, nullptr);
    EXPECT_EQ(isSupported(), kDndSuccess);
}

TEST_F(SessionTest, AckMakesTheModuleSendComWithTheSameEntries) {
    // Identifier 9 and the non-zero bytes show that entries are passed on unfiltered and unchanged
    // here, unlike in the answer to a Syn.
    const std::vector<Capability> entries = {{1, 0x11, 0x22}, {4, 0x33, 0x44}, {9, 0, 0}};
    const size_t mark = engine().requests().size();
    peer().send(host::encode::ack(peer().nextSeq(), entries));
    const auto com = peer().waitFor(kCom, 5s);
    ASSERT_TRUE(com);
    EXPECT_EQ(com->caps, entries);
    EXPECT_EQ(com->seq % 2, 1u);
    // Success here means the full 300 ms pass without a query.
    EXPECT_EQ(engine().waitForRequest(
                  mark, [](const host::EngineRequest& r) { return r.infoClass == host::kClassSessionWindow; },
                  300ms),
              -1)
        << "an Ack does not complete the handshake on this side";

    // Leave the process with all seven features negotiated.
    peer().send(host::encode::com(peer().nextSeq(), host::capabilities({1, 2, 3, 4, 5, 6, 7})));
    // The Com must be fully processed before the test ends, or a later test could still meet the
    // features taken from the Ack above.
    ASSERT_TRUE(engine().waitIdle(10s));
}

struct Malformed {
    const char* name;
    host::Bytes bytes;
};

void PrintTo(const Malformed& c, std::ostream* out) {
    *out << c.name;
}

// The length field is two little-endian bytes at offset 5. Taking the message by value leaves the
// shared kSyn intact.
host::Bytes withLength(host::Bytes bytes, uint16_t length) {
    host::writeLe<uint16_t>(bytes.data(), 5, length);
    return bytes;
}

host::Bytes truncated(host::Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

class MalformedMessage : public SessionTest, public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedMessage, IsDroppedAndTheChannelGoesOn) {
    peer().setAnswerAck(false);
    const size_t before = peer().receivedCount();
    peer().send(GetParam().bytes);
    // Only after the delivery has finished does an unchanged count prove that no answer was sent.
    ASSERT_TRUE(engine().waitIdle(5s));
    EXPECT_EQ(peer().receivedCount(), before) << "nothing is answered to a malformed message";
    peer().startHandshake();
    EXPECT_TRUE(peer().waitFor(kAck, 5s));
}

// A valid 18-byte Syn (12 + 3 * 2) from which each case spoils one thing: cut to 10 bytes it lacks
// a full header, a count of 3 would need 21 bytes, and a length field of 19 is one more than the
// real size.
const host::Bytes kSyn = host::encode::syn(200, host::capabilities({1, 2}));

INSTANTIATE_TEST_SUITE_P(Messages, MalformedMessage,
                         ::testing::Values(Malformed{"ShorterThanHeader", truncated(kSyn, 10)},
                                           Malformed{"CountBeyondList",
                                                     [] {
                                                         host::Bytes b = kSyn;
                                                         b[11] = 3;
                                                         return b;
                                                     }()},
                                           Malformed{"LengthFieldDiffers", withLength(kSyn, 19)},
                                           Malformed{"UnknownCommand",
                                                     [] {
                                                         host::Bytes b = kSyn;
                                                         b[0] = 13;
                                                         return b;
                                                     }()},
                                           Malformed{"CommandZero",
                                                     [] {
                                                         host::Bytes b = kSyn;
                                                         b[0] = 0;
                                                         return b;
                                                     }()}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace integration
