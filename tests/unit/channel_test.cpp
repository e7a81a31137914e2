#include <gtest/gtest.h>

#include <vector>

#include "channel/DNDEx.h"
#include "channel/DNDVirtualChannel.h"
#include "channel/Factories.h"

namespace {

std::vector<uint32_t> sleeps;
int writesLeftToFail = 0;
int writeCalls = 0;

void recordSleep(uint32_t milliseconds) {
    sleeps.push_back(milliseconds);
}

uint32_t scriptedWrite(uint32_t, uint16_t, const uint8_t*, uint16_t, uint64_t, uint32_t) {
    ++writeCalls;
    if (writesLeftToFail > 0) {
        --writesLeftToFail;
        return 1046;
    }
    return 0;
}

class ChannelSendTest : public ::testing::Test {
protected:
    void SetUp() override {
        sleeps.clear();
        writeCalls = 0;
        previousSleep = channel::setRetrySleep(&recordSleep);
        previousWrite = channel::writeFunction.exchange(&scriptedWrite);
    }
    void TearDown() override {
        channel::setRetrySleep(previousSleep);
        channel::writeFunction = previousWrite;
    }
    DNDVirtualChannel& channel() { return *static_cast<DNDVirtualChannel*>(theChannel()); }

    channel::SleepFunction previousSleep = nullptr;
    engine::EngineWriteFunction previousWrite = nullptr;
    const uint8_t message[11] = {6, 1, 0, 0, 0, 11, 0, 0, 0, 0, 0};
};

TEST_F(ChannelSendTest, FifteenFailuresRaiseSendFailureAfterFourteenBackoffs) {
    writesLeftToFail = 100;
    uint64_t sentBefore = channel().BytesSent();
    try {
        channel().Send(message, sizeof message);
        ADD_FAILURE() << "no exception";
    } catch (const DNDEx& e) {
        EXPECT_EQ(e.code(), 3u);
        EXPECT_STREQ(e.what(), "Failed to send data! YRA error code = 1046");
    }
    EXPECT_EQ(writeCalls, 15);
    EXPECT_EQ(sleeps, (std::vector<uint32_t>{1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610}));
    EXPECT_EQ(channel().BytesSent(), sentBefore);
}

TEST_F(ChannelSendTest, ASendThatRecoversCountsItsBytesOnce) {
    writesLeftToFail = 2;
    uint64_t sentBefore = channel().BytesSent();
    channel().Send(message, sizeof message);
    EXPECT_EQ(writeCalls, 3);
    EXPECT_EQ(sleeps, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(channel().BytesSent(), sentBefore + sizeof message);
}

TEST_F(ChannelSendTest, TheFailingStatusIsPrintedSigned) {
    channel::writeFunction = [](uint32_t, uint16_t, const uint8_t*, uint16_t, uint64_t,
                                uint32_t) -> uint32_t { return 0xFFFFFFFF; };
    try {
        channel().SendOnce(message, sizeof message);
        ADD_FAILURE() << "no exception";
    } catch (const DNDEx& e) {
        EXPECT_STREQ(e.what(), "Failed to send data! YRA error code = -1");
    }
}

TEST(ChannelReceive, DataOfAnotherChannelIsIgnored) {
    auto& channel = *static_cast<DNDVirtualChannel*>(theChannel());
    uint64_t before = channel.BytesReceived();
    const uint8_t data[11] = {6, 1, 0, 0, 0, 11, 0, 0, 0, 0, 0};
    DataArrivalCallback(0, static_cast<uint16_t>(channel::channelNumber.load() + 1), data, sizeof data);
    EXPECT_EQ(channel.BytesReceived(), before);
}

} // namespace
