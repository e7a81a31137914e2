// The channel's engine-facing behaviour through the real module: receive filter, settings, sending.
#include <mutex>

#include "integration/DndExports.h"
#include "integration/Session.h"

namespace integration {
namespace {

using host::kAck;

TEST_F(SessionTest, DataForAnotherChannelNumberIsIgnored) {
    peer().setAnswerAck(false);
    // The cast wraps 65535 to 0, which still differs from the channel's own number.
    const uint16_t other = static_cast<uint16_t>(engine().options().channelNumber + 1);
    engine().deliverOnChannel(host::encode::syn(peer().nextSeq(), host::capabilities({1})), other);
    EXPECT_TRUE(peer().nothingArrives(kAck, 500ms));
    peer().startHandshake({1});
    EXPECT_TRUE(peer().waitFor(kAck, 5s)) << "the same message on the channel's own number is answered";
}

TEST_F(SessionTest, DeliveryOnTheCallingThreadIsAnsweredThere) {
    peer().setAnswerAck(false);
    peer().sendSync(host::encode::syn(peer().nextSeq(), host::capabilities({2})));
    const auto ack = peer().waitFor(kAck, 1s);
    ASSERT_TRUE(ack);
    // The Ack was the last write, so its thread id shows that the answer went out on the thread
    // that made the delivery.
    EXPECT_EQ(engine().writes().back().threadId, GetCurrentThreadId());
}

// Mouse-leave notifications reach the callbacks registered through the exported interface.
std::mutex leftMutex;
// Filled by the callback and read by the test, both under leftMutex. It has static storage because
// the registration is not undone when a test ends.
std::vector<HWND> windowsLeft;
void onMouseLeave(void*, HWND window) {
    std::lock_guard lock(leftMutex);
    windowsLeft.push_back(window);
}

struct MouseLeaveCase {
    const char* name;
    uint32_t blockLength;
    bool withBlock;
    uint32_t status;
};

void PrintTo(const MouseLeaveCase& c, std::ostream* out) {
    *out << c.name;
}

class MouseLeave : public SessionTest, public ::testing::WithParamInterface<MouseLeaveCase> {};

TEST_P(MouseLeave, NeedsAnEightByteBlock) {
    auto add = dndExport<DndAddWindowEventCallback>(host(), "DND_AddMouseLeaveCallback");
    ASSERT_NE(add, nullptr);
    // Each case registers the same pair again in the same process. The success cases still expect
    // exactly one window, so a repeated registration must not add a second call.
    ASSERT_EQ(add(nullptr, &onMouseLeave), kDndSuccess);
    {
        // The lock ends with this block because the callback takes the same non-recursive mutex;
        // holding it across mouseLeave would deadlock a callback made on this thread.
        std::lock_guard lock(leftMutex);
        windowsLeft.clear();
    }
    const MouseLeaveCase& c = GetParam();
    // The value needs more than 32 bits: cut to 32 it would arrive as 0x56789ABC and the
    // comparison would fail.
    const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x123456789ABCull));
    EXPECT_EQ(host().mouseLeave(window, c.blockLength, c.withBlock), c.status);
    std::lock_guard lock(leftMutex);
    if (c.status == host::kStatusSuccess)
        EXPECT_EQ(windowsLeft, std::vector<HWND>{window});
    else
        EXPECT_TRUE(windowsLeft.empty());
}

// Seven is one byte short of the minimum and sixteen shows that a longer block is accepted.
// NoBlock passes a sufficient length, so the missing pointer alone explains its status.
INSTANTIATE_TEST_SUITE_P(Blocks, MouseLeave,
                         ::testing::Values(MouseLeaveCase{"EightBytes", 8, true, host::kStatusSuccess},
                                           MouseLeaveCase{"SixteenBytes", 16, true, host::kStatusSuccess},
                                           MouseLeaveCase{"SevenBytes", 7, true, host::kStatusRecordTooShort},
                                           MouseLeaveCase{"NoBlock", 8, false, host::kStatusMissingPointer}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, DisconnectStopsRequestsFromBeingSent) {
    session().ensureHandshake();
    auto potentialDrag = dndExport<DndNoArguments>(host(), "DND_PotentialDrag");
    ASSERT_NE(potentialDrag, nullptr);

    ASSERT_EQ(potentialDrag(), kDndSuccess) << "sent while the channel is open";
    const auto sent = peer().waitFor(host::kPotentialDrag, 5s);
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->wellFormed());
    EXPECT_EQ(sent->seq % 2, 1u);

    EXPECT_EQ(host().disconnect(), host::kStatusSuccess);
    // The session's flag does not follow a direct disconnect; without this the next SetUp would
    // take the channel for open and skip the open.
    session().markClosed();
    EXPECT_EQ(potentialDrag(), kDndNotSent);
    EXPECT_TRUE(peer().nothingArrives(host::kPotentialDrag, 300ms));
}

TEST_F(SessionTest, OtherSetClassesChangeNothing) {
    const uint16_t size = host().maxDataSize();
    host::InformationRecord record(0x4242, nullptr, 0);
    EXPECT_EQ(host().set(record), host::kStatusSuccess);
    EXPECT_EQ(host().maxDataSize(), size);
    peer().startHandshake({3});
    EXPECT_TRUE(peer().waitFor(kAck, 5s)) << "the channel still answers";
}

TEST_F(SessionTest, BufferLengthSettingSetsTheMaximumDataSize) {
    const uint16_t before = host().maxDataSize();
    host().libraries().setSetting("BufferLength2", 5000);
    EXPECT_EQ(host().reloadBufferLength(), host::kStatusSuccess);
    // The setting counts 4 bytes that the data size leaves out: 5000 - 4 = 4996.
    EXPECT_EQ(host().maxDataSize(), 4996);

    const auto reads = host().libraries().settingReads();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].section, "YRA 3.0");
    EXPECT_EQ(reads[0].key, "BufferLength2");
    EXPECT_EQ(reads[0].defaultValue, before) << "the current size is the default";
}

// A setting that cannot be a 16-bit length with its 4 bytes taken off leaves the size as it was.
TEST_F(SessionTest, BufferLengthSettingOutsideSixteenBitsKeepsTheSize) {
    host().libraries().setSetting("BufferLength2", 5000);
    ASSERT_EQ(host().reloadBufferLength(), host::kStatusSuccess);
    // Three would give -1 after the subtraction, and 65536 is the first value past 16 bits. 70000
    // cut to 16 bits would be 4464, so a truncating conversion shows up as a changed size.
    for (int unusable : {3, 0, -1, 65536, 70000, 0x7FFFFFFF}) {
        host().libraries().setSetting("BufferLength2", unusable);
        EXPECT_EQ(host().reloadBufferLength(), host::kStatusSuccess);
        EXPECT_EQ(host().maxDataSize(), 4996) << unusable;
    }
    // The two ends of the accepted range: 65535 - 4 = 65531 and 4 - 4 = 0.
    host().libraries().setSetting("BufferLength2", 65535);
    EXPECT_EQ(host().reloadBufferLength(), host::kStatusSuccess);
    EXPECT_EQ(host().maxDataSize(), 65531);
    host().libraries().setSetting("BufferLength2", 4);
    EXPECT_EQ(host().reloadBufferLength(), host::kStatusSuccess);
    EXPECT_EQ(host().maxDataSize(), 0);
}

TEST_F(SessionTest, OpenTakesTheMaximumDataSizeFromTheReceiverRegistration) {
    // Set before the reopen because the size is taken during the open; 800 gives 799.
    engine().setReceiveSize(800);
    reopen();
    EXPECT_EQ(host().maxDataSize(), 799);
}

TEST_F(SessionTest, SendSucceedsOnTheFifteenthAttempt) {
    peer().setAnswerAck(false);
    engine().failNextWrites(14, 0x77);
    // The write log also holds earlier writes, so this test's attempts start at this index.
    const size_t before = engine().writes().size();
    peer().startHandshake({1, 2});
    const auto ack = peer().waitFor(kAck, 10s);
    ASSERT_TRUE(ack) << "the Ack arrives after 14 failed writes";
    EXPECT_EQ(ack->capIds(), (std::vector<uint8_t>{1, 2}));
    const auto writes = engine().writes();
    ASSERT_EQ(writes.size(), before + 15);
    // Failed attempts are logged too, and each must carry the same bytes as the Ack that got
    // through: a retry repeats the message and does not build a new one.
    for (size_t i = before; i < writes.size(); ++i)
        EXPECT_EQ(writes[i].bytes, ack->raw) << "attempt " << i - before;
    EXPECT_EQ(writes.back().status, 0u);
}

TEST_F(SessionTest, SendGivesUpAfterFifteenFailedAttempts) {
    peer().setAnswerAck(false);
    engine().failNextWrites(15, 0x77);
    const size_t before = engine().writes().size();
    peer().startHandshake({1, 2});
    // No Ack will arrive to wait for, so the engine falling idle marks the end of the attempts.
    ASSERT_TRUE(engine().waitIdle(10s));
    EXPECT_EQ(engine().writes().size(), before + 15) << "never a sixteenth write";
    EXPECT_TRUE(peer().nothingArrives(kAck, 200ms));

    // The 15 scripted failures are used up, so this handshake shows that giving up on one message
    // does not stop the next.
    peer().startHandshake({1, 2});
    EXPECT_TRUE(peer().waitFor(kAck, 5s)) << "a later message is sent again";
}

} // namespace
} // namespace integration
