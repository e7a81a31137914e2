// The channel's engine requests and the trace lines that report them, against a minimal engine made
// of the records alone.
#include <gtest/gtest.h>
#include <windows.h>

#include <tlhelp32.h>

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "channel/DNDVirtualChannel.h"
#include "channel/EngineInterface.h"
#include "channel/Factories.h"
#include "channel/ModuleEntry.h"
#include "channel/wire/Builders.h"
#include "client/DndClient.h"
#include "diagnostics/TraceFileIds.h"
#include "support/TraceSink.h"

namespace {

using namespace engine;

struct SeenRequest {
    uint16_t procedure;
    uint32_t informationClass;
    uint32_t blockLength;
};

// The engine's procedures are plain functions without a fixture pointer, so they share their state
// with the tests through these globals. SetUp empties the first two.
std::vector<SeenRequest> seen;
std::map<uint32_t, uint32_t> failures; // class -> status
uint64_t sessionWindow = 0x4242;

// Plays the engine for both procedures. The request is recorded before a scripted failure is
// looked up, so a refused request is counted too, and a refusal leaves the block unwritten. 0
// means success; a class without a case also gets it, with its block untouched.
uint32_t answer(uint16_t procedure, void* record) {
    uint32_t informationClass = load<uint32_t>(record, InformationRecord::Class);
    auto* block = load<uint8_t*>(record, InformationRecord::Block);
    seen.push_back({procedure, informationClass, load<uint32_t>(record, InformationRecord::BlockLength)});
    if (auto failure = failures.find(informationClass); failure != failures.end()) return failure->second;
    switch (informationClass) {
    case ChannelNumberByName:
        EXPECT_STREQ(load<const char*>(block, 0), "TSLDND");
        store<uint16_t>(block, 8, 9);
        break;
    case RegisterReceiveCallback:
        // This value has to come back in the ChannelSetting request below, which shows that the
        // open passes on what it was given.
        store<uint64_t>(block, 24, 0xAABBCCDD11223344ull);
        // The channel reports one less, 1499, as its MaxDataSize().
        store<uint16_t>(block, 64, 1500);
        break;
    case WriteFunction:
        store<void*>(block, 8, reinterpret_cast<void*>(&DefaultWrite));
        break;
    case ChannelSetting:
        EXPECT_EQ(load<uint64_t>(block, 0), 0xAABBCCDD11223344ull);
        EXPECT_EQ(load<uint32_t>(block, 8), 1u);
        EXPECT_EQ(load<uint16_t>(block, 12), 1u);
        break;
    case SessionWindow:
        store<uint64_t>(block, 0, sessionWindow);
        break;
    default:
        break;
    }
    return 0;
}

uint32_t query(uint64_t context, void* record, uint16_t* length) {
    EXPECT_EQ(context, 0x77u);
    EXPECT_EQ(*length, InformationRecord::Size);
    return answer(EngineQueryInformation, record);
}
uint32_t set(uint64_t, void* record, uint16_t*) {
    return answer(EngineSetInformation, record);
}

// The snapshot holds the threads of the whole system, whatever process id is passed, hence the
// test of the owner. A failed snapshot gives an empty set.
std::set<DWORD> threadsOfThisProcess() {
    std::set<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
    }
    CloseHandle(snapshot);
    return ids;
}

// Counts new ids and ignores those that ended, so {1, 2} to {2, 3} gives 1, where the difference
// in size would give 0.
std::size_t threadsAdded(const std::set<DWORD>& before, const std::set<DWORD>& after) {
    std::size_t added = 0;
    for (DWORD id : after)
        added += before.count(id) == 0 ? 1 : 0;
    return added;
}

// Builds the chain that leads the channel to the engine: the driver record points to the link, and
// the link holds the procedure table and the context. The table is indexed by procedure number and
// its remaining entries stay null. The arrays belong to the fixture, so the pointers hold for one
// test.
class ChannelEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        seen.clear();
        failures.clear();
        procedures[EngineQueryInformation] = reinterpret_cast<void*>(&query);
        procedures[EngineSetInformation] = reinterpret_cast<void*>(&set);
        store<void*>(link.data(), EngineLink::ProcedureTable, procedures.data());
        store<uint64_t>(link.data(), EngineLink::Context, 0x77);
        store<void*>(driverRecord.data(), DriverRecord::EngineLink, link.data());
        // Nonzero, so that the open's clearing of it can be seen.
        store<uint64_t>(driverRecord.data(), DriverRecord::Reserved, 0x1234);
    }
    void TearDown() override {
        // This pointer is global, so a value left by one test would reach the next.
        channel::writeFunction = &DefaultWrite;
        // The record is this fixture's: leave no pointer to it behind for later tests.
        channel::savedDriverRecord = nullptr;
    }

    // The length starts at 0 and is checked for failed opens as well, since the channel has to
    // write it in either case.
    uint32_t open() {
        uint16_t length = 0;
        uint32_t status = theChannel()->Open(driverRecord.data(), nullptr, &length);
        EXPECT_EQ(length, OpenInformation::Length);
        return status;
    }

    std::array<void*, 8> procedures{};
    std::array<uint8_t, 24> link{};
    std::array<uint8_t, DriverRecord::Size> driverRecord{};
    TraceSink sink;
};

TEST_F(ChannelEngineTest, OpenMakesItsFourRequestsInOrderAndTracesTheResult) {
    ASSERT_EQ(open(), 0u);
    ASSERT_EQ(seen.size(), 4u);
    const SeenRequest expected[] = {{EngineQueryInformation, ChannelNumberByName, 16},
                                    {EngineSetInformation, RegisterReceiveCallback, 80},
                                    {EngineQueryInformation, WriteFunction, 40},
                                    {EngineSetInformation, ChannelSetting, 16}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i].procedure, expected[i].procedure) << i;
        EXPECT_EQ(seen[i].informationClass, expected[i].informationClass) << i;
        EXPECT_EQ(seen[i].blockLength, expected[i].blockLength) << i;
    }
    EXPECT_EQ(load<uint64_t>(driverRecord.data(), DriverRecord::Reserved), 0u);
    EXPECT_EQ(theChannel()->ChannelNumber(), 9u);
    EXPECT_EQ(theChannel()->MaxDataSize(), 1499u);
    auto done = sink.find(TraceFileId::EngineInterface, 15);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].u32(0), 9u);
    EXPECT_EQ(done[0].u32(1), 1499u);
}

TEST_F(ChannelEngineTest, EachFailingOpenStepReturnsItsStatusWithItsOwnTrace) {
    const std::pair<uint32_t, uint16_t> steps[] = {
        {ChannelNumberByName, 11}, {RegisterReceiveCallback, 12}, {WriteFunction, 13}, {ChannelSetting, 14}};
    // The open stops at the step that fails, so the nth failing step has seen n requests: 1 for
    // ChannelNumberByName up to 4 for ChannelSetting.
    std::size_t requests = 1;
    for (auto [failingClass, message] : steps) {
        seen.clear();
        // The assignment replaces the whole map, so one step fails at a time. The status differs
        // per step, 1011 to 1014, which tells a passed-on status from a fixed one.
        failures = {{failingClass, 1000 + message}};
        sink.clear();
        EXPECT_EQ(open(), 1000u + message);
        EXPECT_EQ(seen.size(), requests++);
        auto trace = sink.find(TraceFileId::EngineInterface, message);
        ASSERT_EQ(trace.size(), 1u) << message;
        EXPECT_EQ(trace[0].u32(0), 1000u + message);
        EXPECT_TRUE(sink.find(TraceFileId::EngineInterface, 15).empty());
    }
}

TEST_F(ChannelEngineTest, SessionWindowQuery) {
    ASSERT_EQ(open(), 0u);
    EXPECT_EQ(QuerySessionWindow(), sessionWindow);
    failures = {{SessionWindow, 5}};
    // A refused query gives 0, meaning no window. The single trace also shows that the successful
    // query before it sent none.
    EXPECT_EQ(QuerySessionWindow(), 0u);
    auto trace = sink.find(TraceFileId::EngineInterface, 10);
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].u32(0), 5u);
}

TEST_F(ChannelEngineTest, InformationClassesAndTheirTraces) {
    ASSERT_EQ(open(), 0u);
    IDNDVirtualChannel* channel = theChannel();
    EXPECT_EQ(channel->Poll(driverRecord.data(), nullptr, nullptr), 21u);
    EXPECT_EQ(sink.find(TraceFileId::EngineInterface, 17).size(), 1u);

    std::array<uint8_t, InformationRecord::Size> record{};
    uint64_t window = 0x1234;
    // The block is a pointer to an eight-byte window value, which message 21 must carry.
    store<uint32_t>(record.data(), InformationRecord::Class, MouseLeave);
    store<void*>(record.data(), InformationRecord::Block, &window);
    store<uint32_t>(record.data(), InformationRecord::BlockLength, 8);
    EXPECT_EQ(channel->SetInformation(driverRecord.data(), record.data(), nullptr), 0u);
    auto leave = sink.find(TraceFileId::EngineInterface, 21);
    ASSERT_EQ(leave.size(), 1u);
    EXPECT_EQ(leave[0].u64(0), 0x1234u);
    auto entry = sink.find(TraceFileId::EngineInterface, 20);
    ASSERT_EQ(entry.size(), 1u);
    EXPECT_EQ(entry[0].u32(1), static_cast<uint32_t>(MouseLeave));

    // One byte short of the window; the block pointer is still good, so the length alone causes
    // the refusal.
    store<uint32_t>(record.data(), InformationRecord::BlockLength, 7);
    EXPECT_EQ(channel->SetInformation(driverRecord.data(), record.data(), nullptr), StatusRecordTooShort);
    store<uint32_t>(record.data(), InformationRecord::BlockLength, 8);
    // The length is right again, leaving the null pointer as the single cause.
    store<void*>(record.data(), InformationRecord::Block, nullptr);
    EXPECT_EQ(channel->SetInformation(driverRecord.data(), record.data(), nullptr), StatusMissingPointer);

    uint16_t length = 0;
    EXPECT_EQ(channel->QueryInformation(driverRecord.data(), record.data(), &length), 0u);
    EXPECT_EQ(length, 24u);
    EXPECT_EQ(sink.find(TraceFileId::EngineInterface, 19).size(), 1u);

    std::array<uint8_t, 292> block{};
    store<uint32_t>(driverRecord.data(), DriverRecord::LastError, 0xBEEF);
    // Set beforehand so that the clearing of byte 4 shows.
    block[4] = 'x';
    EXPECT_EQ(channel->LastError(driverRecord.data(), block.data()), 0u);
    EXPECT_EQ(load<uint32_t>(block.data(), 0), 0xBEEFu);
    EXPECT_EQ(block[4], 0);
    EXPECT_EQ(sink.find(TraceFileId::EngineInterface, 23).size(), 1u);
}

TEST_F(ChannelEngineTest, ModuleInformationRecord) {
    ASSERT_EQ(open(), 0u);
    std::array<uint8_t, 64> buffer;
    // The fill value marks bytes that the channel leaves alone.
    buffer.fill(0xEE);
    std::array<uint8_t, 16> request{};
    store<void*>(request.data(), ModuleInfoRequest::Buffer, buffer.data());
    // 50 is one byte too few and gives 1004, 51 is enough. In both cases the request's length is
    // set to the 51 needed, which tells the caller what size of buffer to bring.
    for (uint16_t size : {50, 51}) {
        store<uint16_t>(request.data(), ModuleInfoRequest::Length, size);
        uint16_t length = 0;
        EXPECT_EQ(theChannel()->Info(driverRecord.data(), request.data(), &length), size < 51 ? 1004u : 0u);
        EXPECT_EQ(length, 16u);
        EXPECT_EQ(load<uint16_t>(request.data(), ModuleInfoRequest::Length), 51u);
    }
    EXPECT_EQ(load<uint16_t>(buffer.data(), 0), 51u);
    EXPECT_EQ(buffer[2], 0xEE) << "byte 2 is not written";
    EXPECT_EQ((std::vector<uint8_t>(buffer.begin() + 3, buffer.begin() + 6)),
              (std::vector<uint8_t>{3, 1, 1}));
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data() + 6), "vdTOW.dll");
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data() + 19), "YRA");
    EXPECT_EQ(load<uint16_t>(buffer.data(), 48), 1499u);
    EXPECT_EQ(buffer[50], 0);
    EXPECT_EQ(buffer[51], 0xEE) << "nothing beyond the 51 bytes";
    // One message for the two calls, so just one of them reports a filled record.
    auto filled = sink.find(TraceFileId::EngineInterface, 18);
    ASSERT_EQ(filled.size(), 1u);
    EXPECT_EQ(filled[0].u32(1), 1499u);
}

// The driver's open wires the protocol's completed handshake to the client: it is started once per
// handshake, with the window the engine named for the session, and with none when the engine refused.
// The client's entry trace carries the window it was given; with one feature negotiated it goes no
// further than its configuration.
TEST_F(ChannelEngineTest, EachHandshakeStartsTheClientOnceWithTheSessionWindow) {
    uint16_t length = 0;
    ASSERT_EQ(ChannelDriverOpen(driverRecord.data(), nullptr, &length), 0u);
    const CapabilityEntry features[] = {{1, {0, 0}}};
    const std::vector<uint8_t> com = buildCapsMessage(DNDCommandId::Com, 102, features, 1);
    // Sends the message through the driver's entry for arriving data, on the channel number
    // obtained by the open, so the whole path from arrival to client start is run.
    auto deliverCom = [&] {
        DataArrivalCallback(0, theChannel()->ChannelNumber(), com.data(), static_cast<uint16_t>(com.size()));
    };
    auto clientStarts = [&] { return sink.find(TraceFileId::DndClient, 10); };

    deliverCom();
    ASSERT_EQ(clientStarts().size(), 1u);
    EXPECT_EQ(clientStarts()[0].u64(1), reinterpret_cast<uint64_t>(sessionWindow));

    // From here the engine refuses just the window query; the client must still start, with 0 as
    // its window.
    failures = {{SessionWindow, 5}};
    deliverCom();
    ASSERT_EQ(clientStarts().size(), 2u);
    EXPECT_EQ(clientStarts()[1].u64(1), 0u);
    EXPECT_EQ(sink.find(TraceFileId::EngineInterface, 10).size(), 1u) << "the refused query is traced";
    EXPECT_EQ(ChannelDriverClose(driverRecord.data(), nullptr, &length), 0u);
}

// Counts real threads besides asking StatisticsRunning(), because a surplus second thread would
// not show in that answer.
TEST_F(ChannelEngineTest, ReopeningKeepsOneStatisticsThreadAndRestartsAStoppedOne) {
    auto& channel = *static_cast<DNDVirtualChannel*>(theChannel());
    ASSERT_EQ(open(), 0u);
    ASSERT_TRUE(channel.StatisticsRunning());
    // Taken after the first open, so the statistics thread is already in the set.
    const std::set<DWORD> running = threadsOfThisProcess();
    ASSERT_FALSE(running.empty());
    ASSERT_EQ(open(), 0u);
    EXPECT_EQ(threadsAdded(running, threadsOfThisProcess()), 0u) << "a second open starts no second thread";

    ASSERT_TRUE(channel.StopStatistics(channel::statisticsStopTimeoutMs));
    EXPECT_FALSE(channel.StatisticsRunning());
    // Taken again after the stop: Windows reuses thread ids, and against the older set a restarted
    // thread with the old id would not count as new.
    const std::set<DWORD> stopped = threadsOfThisProcess();
    ASSERT_EQ(open(), 0u);
    EXPECT_TRUE(channel.StatisticsRunning()) << "an open after the unload starts it again";
    EXPECT_EQ(threadsAdded(stopped, threadsOfThisProcess()), 1u);
}

} // namespace
