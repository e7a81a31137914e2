/*
 * Checks how the virtual channel retries and counts its sends, what its statistics thread reports,
 * and that data for another channel is dropped. ChannelSendTest replaces the engine's write and
 * the retry sleep with scripted functions and puts the previous ones back afterwards.
 * StatisticsPeriodTest adds a gated wait, so that test and statistics thread take turns through
 * two semaphores. The channel's byte totals run on from test to test, so checks compare them with
 * an earlier reading.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "channel/DNDEx.h"
#include "channel/DNDVirtualChannel.h"
#include "channel/Factories.h"
#include "diagnostics/TraceFileIds.h"
#include "support/TraceSink.h"

namespace {

// At namespace scope, like the counters below, because the replaced functions have no parameter
// through which a test could pass its state.
std::vector<uint32_t> sleeps;
int writesLeftToFail = 0;
int writeCalls = 0;

// Notes the delay without waiting; the fourteen backoffs of a failed send would otherwise take
// 1595 ms.
void recordSleep(uint32_t milliseconds) {
    sleeps.push_back(milliseconds);
}

uint32_t scriptedWrite(uint32_t, uint16_t, const uint8_t*, uint16_t, uint64_t, uint32_t) {
    ++writeCalls;
    // Fails as many calls as the test asked for, then reports success with 0.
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
        writesLeftToFail = 0; // a test may script more failures than its sends use
        previousSleep = channel::setRetrySleep(&recordSleep);
        previousWrite = channel::writeFunction.exchange(&scriptedWrite);
    }
    void TearDown() override {
        channel::setRetrySleep(previousSleep);
        // The previous function goes back in, so that later tests do not send through the scripted
        // one.
        channel::writeFunction = previousWrite;
    }
    DNDVirtualChannel& channel() { return *static_cast<DNDVirtualChannel*>(theChannel()); }

    channel::SleepFunction previousSleep = nullptr;
    engine::EngineWriteFunction previousWrite = nullptr;
    const uint8_t message[11] = {6, 1, 0, 0, 0, 11, 0, 0, 0, 0, 0};
};

TEST_F(ChannelSendTest, FifteenFailuresRaiseSendFailureAfterFourteenBackoffs) {
    // More than one send can use up, so that every attempt fails.
    writesLeftToFail = 100;
    uint64_t sentBefore = channel().BytesSent();
    try {
        channel().Send(message, sizeof message);
        ADD_FAILURE() << "no exception";
    } catch (const DNDEx& e) {
        EXPECT_EQ(e.code(), 3u);
        EXPECT_STREQ(e.what(), "Failed to send data! YRA error code = 1046");
    }
    // Fourteen delays lie between fifteen attempts; there is none after the last.
    EXPECT_EQ(writeCalls, 15);
    // From the third on, each delay is the sum of the two before it: 1 + 2 = 3, up to 233 + 377 =
    // 610.
    EXPECT_EQ(sleeps, (std::vector<uint32_t>{1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610}));
    EXPECT_EQ(channel().BytesSent(), sentBefore);
}

TEST_F(ChannelSendTest, ASendThatRecoversCountsItsBytesOnce) {
    writesLeftToFail = 2;
    uint64_t sentBefore = channel().BytesSent();
    channel().Send(message, sizeof message);
    EXPECT_EQ(writeCalls, 3);
    EXPECT_EQ(sleeps, (std::vector<uint32_t>{1, 2}));
    // Eleven bytes for three attempts, not thirty-three: failed writes do not count.
    EXPECT_EQ(channel().BytesSent(), sentBefore + sizeof message);
}

TEST_F(ChannelSendTest, TheFailingStatusIsPrintedSigned) {
    channel::writeFunction = [](uint32_t, uint16_t, const uint8_t*, uint16_t, uint64_t,
                                uint32_t) -> uint32_t { return 0xFFFFFFFF; };
    try {
        channel().SendOnce(message, sizeof message);
        ADD_FAILURE() << "no exception";
    } catch (const DNDEx& e) {
        // Printed unsigned, the same 32 bits would read 4294967295.
        EXPECT_STREQ(e.what(), "Failed to send data! YRA error code = -1");
    }
}

// Builds the expected figure in float with three decimals: 1025 bytes are about 0.00098 MB and
// print as 0.001.
std::string megabytes(uint64_t bytes) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << static_cast<float>(bytes) / 1048576.0f;
    return text.str();
}

// Runs the statistics thread one period at a time: the thread reports each entry into its wait, and a
// period ends only when the test ticks. Stuck, it ignores the stop signal until the next tick.
struct StatisticsGate {
    // Semaphores keep a count, so an entry or a tick released before the other side waits is not
    // lost.
    HANDLE entered = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
    HANDLE tick = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
    std::atomic<bool> stuck{false};
};
StatisticsGate gate;

// Returns true when the thread is to stop and false when a period has passed.
bool gatedWait(Event& stop, uint32_t) {
    ReleaseSemaphore(gate.entered, 1, nullptr);
    // With both signalled, the lower index wins: a pending tick is handled before the stop signal.
    HANDLE handles[] = {gate.tick, stop.native()};
    // Woken by the test's tick, or by the stop signal unless stuck; bounded so that a test that gave up
    // cannot leave the thread waiting here for good.
    const DWORD woken = WaitForMultipleObjects(gate.stuck ? 1 : 2, handles, FALSE, 10000);
    // A stuck thread did not wait on the stop signal, so it looks at it here, after the tick.
    // Otherwise a tick just means that the period is over.
    if (woken == WAIT_OBJECT_0) return gate.stuck && stop.wait(0);
    return true;
}

class StatisticsPeriodTest : public ChannelSendTest {
protected:
    void SetUp() override {
        ChannelSendTest::SetUp();
        // The running thread has to end before the wait is replaced, so that the one started next
        // uses the gate from its first period.
        ASSERT_TRUE(channel().StopStatistics(channel::statisticsStopTimeoutMs));
        previousWait = channel::setStatisticsWait(&gatedWait);
        channel().StartStatistics();
        ASSERT_TRUE(threadWaits()) << "the new thread never reached its first wait";
    }
    void TearDown() override {
        // Cleared before the tick, so that a thread woken from a deaf wait hears the stop signal
        // when it waits again.
        gate.stuck = false;
        ReleaseSemaphore(gate.tick, 1, nullptr);
        EXPECT_TRUE(channel().StopStatistics(5000));
        // Ticks and entries this test left over must not reach the next one.
        while (WaitForSingleObject(gate.tick, 0) == WAIT_OBJECT_0) {
        }
        while (WaitForSingleObject(gate.entered, 0) == WAIT_OBJECT_0) {
        }
        channel::setStatisticsWait(previousWait);
        channel().StartStatistics();
        ChannelSendTest::TearDown();
    }

    // The thread is back in its wait, so the period before has been handled.
    bool threadWaits() { return WaitForSingleObject(gate.entered, 5000) == WAIT_OBJECT_0; }
    // Waits for the thread's next entry, which comes after the period was handled, so its trace
    // and counters can be read on return.
    bool onePeriod() {
        ReleaseSemaphore(gate.tick, 1, nullptr);
        return threadWaits();
    }

    channel::StatisticsWait previousWait = nullptr;
};

struct PeriodCase {
    uint16_t sent;
    uint16_t received;
    bool traced;
};

TEST_F(StatisticsPeriodTest, APeriodIsTracedOnlyWhenMoreThan1024BytesMovedOneWay) {
    // The row with 1024 both ways moves 2048 bytes and still stays untraced, because each
    // direction is compared on its own; 1025 is the first amount over the limit.
    const PeriodCase cases[] = {
        {0, 0, false},       {1024, 0, false}, {0, 1024, false},
        {1024, 1024, false}, {1025, 0, true},  {0, 1025, true},
    };
    TraceSink sink;
    const std::vector<uint8_t> bytes(1025, 0);
    for (const PeriodCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "sent " << c.sent << ", received " << c.received);
        sink.clear();
        if (c.sent > 0) channel().Send(bytes.data(), c.sent);
        if (c.received > 0) channel().DataArrival(bytes.data(), c.received);
        ASSERT_TRUE(onePeriod());
        const auto lines = sink.find(TraceFileId::Channel, 10);
        if (!c.traced) {
            // The message operand is evaluated only when the check fails, so lines[0] is not
            // touched while the list is empty.
            EXPECT_TRUE(lines.empty()) << lines[0].str(0);
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        // The rates cover this period alone, while the totals include what earlier cases and tests
        // moved.
        EXPECT_EQ(lines[0].str(0),
                  "sent " + megabytes(c.sent) + " MB/sec, received " + megabytes(c.received) +
                      " MB/sec, total sent: " + megabytes(channel().BytesSent()) +
                      " MB, total received: " + megabytes(channel().BytesReceived()) + " MB");
    }
}

TEST_F(StatisticsPeriodTest, AThreadThatDoesNotEndInTimeIsLeftRunningAndTheStopReturns) {
    gate.stuck = true;
    // The thread was already waiting on both handles; this tick sends it into a new wait that
    // watches only the tick.
    ASSERT_TRUE(onePeriod()) << "back in its wait, now deaf to the stop signal";
    TraceSink sink;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(channel().StopStatistics(100));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    const auto traced = sink.find(TraceFileId::Channel, 11);
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].u32(0), 100u);
    EXPECT_TRUE(channel().StatisticsRunning()) << "the thread is left running, not forgotten";

    // Once it hears the signal that was left for it, it ends.
    ReleaseSemaphore(gate.tick, 1, nullptr);
    // That tick makes the stuck wait return true, since the signal from the first stop is still
    // set.
    EXPECT_TRUE(channel().StopStatistics(5000));
    EXPECT_FALSE(channel().StatisticsRunning());
}

TEST(ChannelReceive, DataOfAnotherChannelIsIgnored) {
    auto& channel = *static_cast<DNDVirtualChannel*>(theChannel());
    uint64_t before = channel.BytesReceived();
    const uint8_t data[11] = {6, 1, 0, 0, 0, 11, 0, 0, 0, 0, 0};
    // The cast wraps 65535 + 1 to 0, so the number differs from the channel's own in every case.
    DataArrivalCallback(0, static_cast<uint16_t>(channel::channelNumber.load() + 1), data, sizeof data);
    EXPECT_EQ(channel.BytesReceived(), before);
}

} // namespace
