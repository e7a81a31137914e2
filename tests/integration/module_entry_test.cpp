// The engine's entry into the module: Load, the procedure table and the driver procedures.
#include <algorithm>
#include <array>
#include <cstring>

#include "integration/Session.h"

namespace integration {
namespace {

using host::readPtr;
using host::readU16;
using host::readU32;
using host::readU64;

// The list is compared as a whole with the names recorded during an open, so order matters, and a
// name asked for twice or left out fails the test.
const std::vector<std::string> kLibraryModules = {
    "TSLMEM", "TSLMODULE", "TSLCLIB",       "TSLMOUSE", "TSLTMR",  "TSLLOG",   "TSLMEMINI", "TSLKBD", "TSLOS",
    "TSLWND", "TSLENG",    "QW.LIB.SUBLST", "TSLFILE",  "TSLPATH", "TSLGRAPH", "TSLSCA",    "TSLMMA"};

// Picks the four classes an open uses, from the given index on and in their original order.
// Requests of other classes may lie between them and must not upset the counts.
std::vector<host::EngineRequest> openRequests(const std::vector<host::EngineRequest>& all, size_t from) {
    std::vector<host::EngineRequest> out;
    for (size_t i = from; i < all.size(); ++i) {
        const uint32_t c = all[i].infoClass;
        if (c == 33 || c == 10 || c == 86 || c == 92) out.push_back(all[i]);
    }
    return out;
}

using ModuleEntryTest = SessionTest;

TEST_F(ModuleEntryTest, LoadWritesCountTableAndDataAreaAndUnloadClearsThem) {
    std::array<uint8_t, host::load_record::size> record;
    // The filler makes every byte that Load writes visible, and every byte it leaves alone.
    record.fill(0xCC);
    // This is the one field Load takes as input, so it has to be set before the call.
    host::writeLe<void*>(record.data(), host::load_record::libraryManager, host().libraries().table());

    ASSERT_EQ(host().load(record.data()), 0);
    // The count and the table go together: entry kLoad is the exported function itself, and the
    // remaining entries must not be null.
    EXPECT_EQ(readU16(record.data(), host::load_record::count), 8);
    auto* table = static_cast<void**>(readPtr(record.data(), host::load_record::table));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[host::kLoad], reinterpret_cast<void*>(host().exportOf("Load")));
    for (int i = host::kUnload; i < host::kModuleProcedureCount; ++i)
        EXPECT_NE(table[i], nullptr) << i;
    EXPECT_NE(readPtr(record.data(), host::load_record::dataArea), nullptr);
    // Bytes outside the three fields stay as the engine left them.
    for (size_t i : {0u, 1u, 2u, 3u, 6u, 7u, 24u, 40u, 47u, 56u, 63u})
        EXPECT_EQ(record[i], 0xCC) << i;

    // Unload clears the three fields that Load wrote. The library manager belongs to the caller
    // and must survive, as the last check shows.
    EXPECT_EQ(host().unload(record.data()), host::kStatusSuccess);
    EXPECT_EQ(readU16(record.data(), host::load_record::count), 0);
    EXPECT_EQ(readPtr(record.data(), host::load_record::table), nullptr);
    EXPECT_EQ(readPtr(record.data(), host::load_record::dataArea), nullptr);
    EXPECT_EQ(readPtr(record.data(), host::load_record::libraryManager), host().libraries().table());
}

TEST_F(ModuleEntryTest, LastErrorNeeds292Bytes) {
    // Plants a recognisable value in the driver record, which is where the query takes the error
    // number from.
    host::writeLe<uint32_t>(host().driverRecord(), host::driver_record::lastError, 0x00C0FFEE);

    // One byte below the limit. The module must refuse without writing a partial answer, so the
    // 0xEE filler of the block and the returned length both stay as they were.
    const host::LastErrorResult tooShort = host().lastError(291);
    EXPECT_EQ(tooShort.status, host::kStatusBufferTooSmall);
    EXPECT_EQ(tooShort.returned, 0xFFFFFFFFu) << "offset 20 must stay untouched";
    EXPECT_TRUE(
        std::all_of(tooShort.block.begin(), tooShort.block.end(), [](uint8_t b) { return b == 0xEE; }));

    const host::LastErrorResult exact = host().lastError(292);
    EXPECT_EQ(exact.status, host::kStatusSuccess);
    EXPECT_EQ(exact.returned, 292u);
    // The number fills the first four bytes, and the text starts at byte 4 with its terminator.
    EXPECT_EQ(readU32(exact.block.data(), 0), 0x00C0FFEEu);
    EXPECT_EQ(exact.block[4], 0) << "an empty text";
    // The driver record outlives this test, so the planted number is taken out again.
    host::writeLe<uint32_t>(host().driverRecord(), host::driver_record::lastError, 0);
}

// A class the module does not handle is no error: the caller gets success and the length 24, and
// can see only from the untouched record that nothing was answered.
TEST_F(ModuleEntryTest, OtherQueryClassesAnswer24AndLeaveTheRecord) {
    std::array<uint8_t, 8> block;
    block.fill(0x5A);
    host::InformationRecord record(0x4242, block.data(), block.size());
    // A copy of the whole record, so that a change in any field shows and not just one in the data
    // block.
    const auto before = record.bytes;
    uint16_t length = 0;
    EXPECT_EQ(host().query(record, &length), host::kStatusSuccess);
    EXPECT_EQ(length, 24);
    EXPECT_EQ(record.bytes, before);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0x5A; }));
}

// One byte too few leaves the buffer untouched, but the request's length is raised from 50 to 51,
// which tells the caller the size to come back with.
TEST_F(ModuleEntryTest, InfoWith50BytesAsksFor51) {
    const host::ModuleInfoResult result = host().info(50);
    EXPECT_EQ(result.status, host::kStatusBufferTooSmall);
    EXPECT_EQ(result.requestLength, 51);
    EXPECT_EQ(result.lengthOut, 16);
    EXPECT_TRUE(std::all_of(result.buffer.begin(), result.buffer.end(), [](uint8_t b) { return b == 0xEE; }));
}

// The buffer starts out filled with 0xEE, so a byte that still has this value was not written. The
// record is filled field by field and its gaps keep the filler.
TEST_F(ModuleEntryTest, InfoWith51BytesFillsTheRecord) {
    namespace r = host::module_info_record;
    const host::ModuleInfoResult result = host().info(51);
    ASSERT_EQ(result.status, host::kStatusSuccess);
    EXPECT_EQ(result.requestLength, 51);
    EXPECT_EQ(result.lengthOut, 16);
    const uint8_t* b = result.buffer.data();
    EXPECT_EQ(readU16(b, r::length), 51);
    EXPECT_EQ(b[2], 0xEE) << "byte 2 is not written";
    EXPECT_EQ(b[r::byte3], 3);
    EXPECT_EQ(b[r::byte4], 1);
    EXPECT_EQ(b[r::byte5], 1);
    // Compares 10 bytes, the nine characters and the terminator; the next byte must still be
    // filler. The vendor is checked the same way with 3 + 1 bytes.
    EXPECT_EQ(std::memcmp(b + r::name, "vdTOW.dll", 10), 0);
    EXPECT_EQ(b[r::name + 10], 0xEE) << "the rest of the name field is not written";
    EXPECT_EQ(std::memcmp(b + r::vendor, "YRA", 4), 0);
    EXPECT_EQ(b[r::vendor + 4], 0xEE);
    EXPECT_EQ(b[28], 0xEE);
    EXPECT_EQ(b[r::byte40], 0);
    EXPECT_EQ(b[r::byte41], 0);
    EXPECT_EQ(b[42], 0xEE);
    // Only shows that the field was written, since 0xEEEE would be the filler; the value itself is
    // checked after an open.
    EXPECT_NE(readU16(b, r::maxDataSize), 0xEEEE);
    EXPECT_EQ(b[r::byte50], 0);
}

TEST_F(ModuleEntryTest, PollAnswers21) {
    EXPECT_EQ(host().poll(), host::kStatusPoll);
}

TEST_F(ModuleEntryTest, OpenAsksLibrariesThenMakesItsFourRequestsInOrder) {
    // The fixture hands over an open session, so it is closed first, and the session is told about
    // each change to keep its own state in step.
    ASSERT_EQ(host().close(), host::kStatusSuccess);
    session().markClosed();
    host().libraries().clearRecords();
    // Together with the cleared library records this limits the checks to what the coming open
    // does.
    const size_t mark = engine().requests().size();
    uint16_t length = 0;
    ASSERT_EQ(host().open(&length), host::kStatusSuccess);
    session().markOpen();
    EXPECT_EQ(length, 48);
    EXPECT_EQ(host().libraries().namesAsked(), kLibraryModules);

    const auto requests = openRequests(engine().requests(), mark);
    ASSERT_EQ(requests.size(), 4u);
    // First the channel is queried by name. The order is fixed, and a failure at one request stops
    // those after it.
    const auto& channel = requests[0];
    EXPECT_FALSE(channel.isSet);
    EXPECT_EQ(channel.infoClass, 33u);
    EXPECT_EQ(channel.blockLength, 16u);
    EXPECT_EQ(channel.recordLength, 24);
    EXPECT_EQ(channel.name, "TSLDND");

    // Registers the receiver: the channel number at offset 0, the driver record at 8 and a pointer
    // that must not be null at 16.
    const auto& receiver = requests[1];
    EXPECT_TRUE(receiver.isSet);
    EXPECT_EQ(receiver.infoClass, 10u);
    ASSERT_EQ(receiver.blockLength, 80u);
    EXPECT_EQ(readU16(receiver.block.data(), 0), engine().options().channelNumber);
    EXPECT_EQ(readPtr(receiver.block.data(), 8), host().driverRecord());
    EXPECT_NE(readPtr(receiver.block.data(), 16), nullptr);
    EXPECT_EQ(readU64(receiver.block.data(), 24), 0u) << "the block is zeroed before it is filled";

    // Queries the write context, which the last request then hands back to the engine in its first
    // eight bytes.
    const auto& write = requests[2];
    EXPECT_FALSE(write.isSet);
    EXPECT_EQ(write.infoClass, 86u);
    ASSERT_EQ(write.blockLength, 40u);
    EXPECT_EQ(readU16(write.block.data(), 0), 0);

    const auto& final = requests[3];
    EXPECT_TRUE(final.isSet);
    EXPECT_EQ(final.infoClass, 92u);
    ASSERT_EQ(final.blockLength, 16u);
    EXPECT_EQ(readU64(final.block.data(), 0), engine().options().writeContext);
    EXPECT_EQ(readU32(final.block.data(), 8), 1u);
    EXPECT_EQ(readU16(final.block.data(), 12), 1);
    for (const auto& r : requests)
        EXPECT_EQ(r.recordLength, 24) << r.infoClass;

    // The driver record as the open leaves it.
    EXPECT_EQ(readU32(host().driverRecord(), host::driver_record::openValue), 0x0D0E0F10u);
    // The link comes from the open information, and the engine must know the module by this same
    // driver record.
    EXPECT_EQ(readPtr(host().driverRecord(), host::driver_record::link), engine().link());
    EXPECT_EQ(readU64(host().driverRecord(), host::driver_record::channelField), 0u);
    EXPECT_EQ(engine().registeredDriverRecord(), host().driverRecord());
    EXPECT_EQ(host().maxDataSize(), 1499);
}

// One request of the open that is made to fail, with the number of requests expected up to then.
struct FailingStep {
    uint32_t infoClass;
    size_t requestsMade; // including the failing one
};

void PrintTo(const FailingStep& s, std::ostream* out) {
    *out << "class " << s.infoClass;
}

class FailingOpenStep : public SessionTest, public ::testing::WithParamInterface<FailingStep> {};

TEST_P(FailingOpenStep, PassesTheEngineStatusThroughAndStops) {
    const FailingStep step = GetParam();
    // Each class gets its own status, for example 0x6000 + 33 = 0x6021, so a status passed through
    // cannot be confused with that of another step.
    const uint32_t status = 0x6000 + step.infoClass;
    ASSERT_EQ(host().close(), host::kStatusSuccess);
    session().markClosed();
    engine().failClass(step.infoClass, status);
    const size_t mark = engine().requests().size();
    EXPECT_EQ(host().open(), status);
    // The failing request has to be the last one; anything after it would mean that the open went
    // on.
    const auto requests = openRequests(engine().requests(), mark);
    ASSERT_EQ(requests.size(), step.requestsMade);
    EXPECT_EQ(requests.back().infoClass, step.infoClass);
    // The engine double keeps the failure until it is cleared, which would make later opens fail
    // too.
    engine().clearFailures();
    // Closing must also succeed after an open that stopped halfway.
    EXPECT_EQ(host().close(), host::kStatusSuccess);
}

// The cases follow the order of the requests, so the count rises from 1 for class 33 to 4 for
// class 92.
INSTANTIATE_TEST_SUITE_P(EachRequest, FailingOpenStep,
                         ::testing::Values(FailingStep{33, 1}, FailingStep{10, 2}, FailingStep{86, 3},
                                           FailingStep{92, 4}),
                         [](const auto& info) { return "Class" + std::to_string(info.param.infoClass); });

TEST_F(ModuleEntryTest, OpenWithoutEngineProcedureTableAnswers1011) {
    ASSERT_EQ(host().close(), host::kStatusSuccess);
    session().markClosed();
    engine().setNullProcedureTable(true);
    const size_t mark = engine().requests().size();
    EXPECT_EQ(host().open(), host::kStatusMissingPointer);
    // The missing table is noticed before anything is asked, so the list has not grown.
    EXPECT_EQ(engine().requests().size(), mark);
    engine().setNullProcedureTable(false);
    EXPECT_EQ(host().close(), host::kStatusSuccess);
}

TEST_F(ModuleEntryTest, OpenWithoutLibraryManagerAnswers1011) {
    ASSERT_EQ(host().close(), host::kStatusSuccess);
    session().markClosed();
    // A zeroed record has a null library manager. Load accepts it, and the lack is reported only
    // by the open.
    std::array<uint8_t, host::load_record::size> record{};
    ASSERT_EQ(host().load(record.data()), 0) << "a load record without a library manager";
    host().libraries().clearRecords();
    const size_t mark = engine().requests().size();
    EXPECT_EQ(host().open(), host::kStatusMissingPointer);
    // The open gives up before the first library name and before the first engine request.
    EXPECT_TRUE(host().libraries().namesAsked().empty());
    EXPECT_EQ(engine().requests().size(), mark);
    // Loads again with the host's own record; otherwise the module would stay without a library
    // manager for the tests that follow.
    ASSERT_EQ(host().load(), 0);
}

TEST_F(ModuleEntryTest, EachOpenInitialisesVlinkAndEachCloseDeinitialisesAndUnloadsIt) {
    // Cleared before the first close, so the recording starts with the end of the session the
    // fixture opened.
    host::clearVlinkCalls();
    ASSERT_EQ(host().close(), host::kStatusSuccess);
    session().markClosed();
    ASSERT_EQ(host().open(), host::kStatusSuccess);
    ASSERT_EQ(host().close(), host::kStatusSuccess);
    ASSERT_EQ(host().open(), host::kStatusSuccess);
    session().markOpen();

    const auto calls = host::vlinkCalls();
    std::vector<std::string> names;
    for (const auto& c : calls)
        names.push_back(c.name);
    // Two rounds of close and open give eight entries. Deinitialising has to come before the
    // detach, and the attach before the initialising.
    EXPECT_EQ(names,
              (std::vector<std::string>{"DeinitVlink", "ProcessDetach", "ProcessAttach", "InitVlink",
                                        "DeinitVlink", "ProcessDetach", "ProcessAttach", "InitVlink"}));
    for (const auto& c : calls) {
        if (c.name != "InitVlink") continue;
        // Each InitVlink gets the table of TSLENG and the value from the open information, on the
        // second open as on the first.
        EXPECT_EQ(c.arg1, host().libraries().tableOf("TSLENG"));
        EXPECT_EQ(c.arg2, host::readU64(host().openInformation(), host::open_information::vlinkValue));
    }
}

} // namespace
} // namespace integration
