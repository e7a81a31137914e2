#include <gtest/gtest.h>

#include <chrono>
#include <iomanip>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "channel/DNDEx.h"
#include "channel/DNDVirtualChannel.h"
#include "channel/Factories.h"
#include "diagnostics/TraceFileIds.h"
#include "support/TraceSink.h"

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

std::string megabytes(uint64_t bytes) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << static_cast<float>(bytes) / 1048576.0f;
    return text.str();
}

TEST_F(ChannelSendTest, AStatisticsPeriodWithTrafficTracesTheThroughputLine) {
    channel().StartStatistics();
    TraceSink sink;
    writesLeftToFail = 0;
    const std::vector<uint8_t> bytes(1025, 0);
    // Bytes sent before the thread took its first reading count as its starting point, so a send
    // that went unreported is made once more, a period later.
    std::vector<TraceRecord> lines;
    for (int attempt = 0; attempt < 2 && lines.empty(); ++attempt) {
        channel().Send(bytes.data(), static_cast<uint16_t>(bytes.size()));
        for (int i = 0; i < 25 && lines.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            lines = sink.find(TraceFileId::Channel, 10);
        }
    }
    ASSERT_EQ(lines.size(), 1u) << "one line for the period with 1025 bytes sent";
    EXPECT_EQ(lines[0].str(0),
              "sent 0.001 MB/sec, received 0.000 MB/sec, total sent: " + megabytes(channel().BytesSent()) +
                  " MB, total received: " + megabytes(channel().BytesReceived()) + " MB");
}

TEST(ChannelReceive, DataOfAnotherChannelIsIgnored) {
    auto& channel = *static_cast<DNDVirtualChannel*>(theChannel());
    uint64_t before = channel.BytesReceived();
    const uint8_t data[11] = {6, 1, 0, 0, 0, 11, 0, 0, 0, 0, 0};
    DataArrivalCallback(0, static_cast<uint16_t>(channel::channelNumber.load() + 1), data, sizeof data);
    EXPECT_EQ(channel.BytesReceived(), before);
}

} // namespace
