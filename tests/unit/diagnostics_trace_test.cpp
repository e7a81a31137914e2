/*
 * Drives the tracing code from the guard to the bytes of a sent event and checks what arrives in a
 * TraceSink. Constructing a sink registers the provider and attaches a session, which fills the
 * block behind traceControl; destroying it unregisters and leaves traceControl null. DND_TRACE
 * tests that block for its flag and level, then hands the logger, number and file to a wrapper
 * whose encoded arguments reach the sink as TraceRecords. The state is process-wide, so a test
 * must leave no provider registered, and several tests assert this before they start.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/Trace.h"
#include "support/TraceSink.h"

using ::testing::ElementsAre;

namespace {

// Defined at namespace scope so that one object serves both uses: DND_TRACE names it directly,
// while direct calls to the wrappers and EmitTraceMessage pass &site.
constexpr TraceGuid site = TraceFileId::Channel;

// Copies the bytes, so a caller may pass a literal or a local and compare the result with a
// record's argument later.
std::vector<uint8_t> bytesOf(const void* data, size_t size) {
    const auto* begin = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(begin, begin + size);
}

// GUID has no padding, so comparing its 16 raw bytes is the same as comparing its fields.
bool sameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// Counts how often the site evaluated its arguments.
int evaluations = 0;
// Used as a trace argument, this shows whether the guard ran before the arguments were evaluated:
// a statement that is switched off must leave the counter alone. Nothing here resets it, so a test
// sets evaluations to 0 before the calls it wants to count.
const char* counted(const char* text) {
    ++evaluations;
    return text;
}

// Traces one statement of each flag and level pair that the module uses.
void traceEachKind() {
    // The numbers 10, 11 and 12 stand for the error, info and entry statements in the expectations
    // below, so the list from numbersOf tells which guards passed.
    DND_TRACE(KVT_ERROR, TraceLevelNormal, site, 10, traceMessage_s, counted("error"));
    DND_TRACE(KVT_INFO, TraceLevelNormal, site, 11, traceMessage_s, counted("info"));
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, site, 12, traceMessage_s, counted("entry"));
}

// Keeps the order in which the sink returns the records, so callers can compare the result with an
// ordered list.
std::vector<uint16_t> numbersOf(const TraceSink& sink) {
    std::vector<uint16_t> numbers;
    for (const TraceRecord& record : sink.recordsOf(site))
        numbers.push_back(record.number);
    return numbers;
}

} // namespace

// Covers both ends of the provider's life: before a sink exists and after its destructor has
// unregistered. In both states traceControl is null, and the guard must answer false even for
// level 0 rather than read through the pointer.
TEST(TraceGuard, FailsBeforeRegistrationAndAfterUnregistration) {
    ASSERT_EQ(nullptr, traceControl.load());
    EXPECT_FALSE(TraceSiteEnabled(KVT_ERROR, 0));
    EXPECT_EQ(0u, TraceLoggerHandle());
    evaluations = 0;
    traceEachKind();
    EXPECT_EQ(0, evaluations);

    {
        TraceSink sink;
        EXPECT_TRUE(TraceSiteEnabled(KVT_ERROR, TraceLevelNormal));
        EXPECT_EQ(TraceSink::DefaultLogger, TraceLoggerHandle());
    }
    EXPECT_EQ(nullptr, traceControl.load());
    EXPECT_FALSE(TraceSiteEnabled(KVT_ERROR, 0));
    // The counter is not reset after the first round, so the 0 expected next covers both rounds of
    // statements.
    traceEachKind();
    EXPECT_EQ(0, evaluations);
}

// Flags and level are fully open here and only the logger handle is 0. The handle alone must
// therefore make the guard fail, or events would be built with no session to receive them.
TEST(TraceGuard, FailsWhileNoSessionIsAttached) {
    TraceSink sink;
    sink.enable(TraceSink::AllFlags, TraceSink::AllLevels, 0);
    evaluations = 0;
    traceEachKind();
    EXPECT_EQ(0, evaluations);
    EXPECT_TRUE(sink.records().empty());
}

// A statement passes when its flag is set in the session's mask and the session's level is at
// least its own. Flags 0xB are 0x1, 0x2 and 0x8 together: at level 11 the error and info
// statements pass but the detail one, which needs 12, does not; at level 12 all three pass.
TEST(TraceGuard, PassesOnlyForEnabledFlagsAndReachedLevels) {
    struct Row {
        uint32_t flags;
        uint8_t level;
        std::vector<uint16_t> traced;
    };
    // The rows sit on both sides of each limit: level 8 is one short for the normal statements, 9
    // is just enough, and 11 and 12 do the same for the detail statement. The last three rows show
    // that neither unrelated flags, nor every flag at level 0, nor every level without a flag lets
    // anything through.
    const Row rows[] = {
        {0x2, 9, {11}},
        {0x2, 255, {11}},
        {0x1, 9, {10}},
        {0x3, 8, {}},
        {0x8, 11, {}},
        {0x8, 12, {12}},
        {0xB, 11, {10, 11}},
        {0xB, 12, {10, 11, 12}},
        {0x4 | 0x10 | 0x20 | 0x40 | 0x80 | 0xF00, 255, {}},
        {0xFFFFFFFF, 0, {}},
        {0, 255, {}},
    };
    TraceSink sink;
    for (const Row& row : rows) {
        // The level is a uint8_t, which a stream would print as a character, hence the conversion
        // to int.
        SCOPED_TRACE(::testing::Message() << "flags " << row.flags << " level " << int(row.level));
        sink.enable(row.flags, row.level);
        // One sink serves all the rows, so the records of the previous row must go before
        // numbersOf is compared.
        sink.clear();
        evaluations = 0;
        traceEachKind();
        EXPECT_EQ(row.traced, numbersOf(sink));
        // A traced statement evaluates its argument exactly once, and a skipped one not at all.
        EXPECT_EQ(static_cast<int>(row.traced.size()), evaluations);
    }
}

// Disabling ends the session but keeps the registration, so a later enable on the same sink works
// without registering again. The second round then yields number 11 alone, because only the info
// flag is on.
TEST(TraceGuard, DisableMakesEveryGuardFailAgain) {
    TraceSink sink;
    sink.disable();
    EXPECT_FALSE(TraceSiteEnabled(KVT_ERROR, 0));
    EXPECT_EQ(0u, TraceLoggerHandle());
    traceEachKind();
    EXPECT_TRUE(sink.records().empty());
    sink.enable(KVT_INFO, TraceLevelNormal);
    traceEachKind();
    EXPECT_THAT(numbersOf(sink), ElementsAre(11));
}

// Checks the arguments of the one registration call made by the sink: the callback, the control
// identifier, a single event class, and null image path and resource name. The handle the platform
// returns must end up in the control block, since unregistration needs it later.
TEST(TraceProvider, RegistersItsControlIdentifierAndEventClass) {
    TraceSink sink;
    const TraceSink::Registration registration = sink.registration();
    EXPECT_EQ(1, registration.registerCalls);
    EXPECT_EQ(&TraceControlCallback, registration.callback);
    EXPECT_TRUE(sameGuid(GUID{0x726b43f2, 0x3af5, 0x45d7, {0xab, 0x46, 0x45, 0x0c, 0xae, 0xc9, 0x5c, 0x46}},
                         registration.controlGuid));
    EXPECT_EQ(1u, registration.classCount);
    EXPECT_TRUE(sameGuid(GUID{0x9741dd02, 0xeed1, 0x490d, {0xba, 0x8d, 0x6d, 0xc3, 0x42, 0x21, 0x4d, 0xd6}},
                         registration.eventClass));
    EXPECT_TRUE(registration.imagePathNull);
    EXPECT_TRUE(registration.resourceNameNull);
    EXPECT_EQ(TraceSink::RegistrationHandle, traceControl.load()->registrationHandle);
}

// The first call clears traceControl, which is how the second call knows there is nothing to do.
// Without that, the same handle would be given back to the platform twice.
TEST(TraceProvider, UnregistersWithTheRegistrationHandleOnce) {
    TraceSink sink;
    UnregisterTraceProvider();
    EXPECT_EQ(nullptr, traceControl.load());
    UnregisterTraceProvider();
    const TraceSink::Registration registration = sink.registration();
    EXPECT_EQ(1, registration.unregisterCalls);
    EXPECT_EQ(TraceSink::RegistrationHandle, registration.unregisteredHandle);
    // The sink's own unregistration finds nothing left to do.
}

// The sink has already attached a session, so the block held non-zero values before this second
// registration. Registering again must give a block with no logger, flags or level, and guards
// stay closed until the next enable request.
TEST(TraceProvider, RegistrationStartsFromAZeroedBlock) {
    TraceSink sink;
    RegisterTraceProvider();
    TraceControlBlock* block = traceControl.load();
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0u, block->loggerHandle.load());
    EXPECT_EQ(0u, block->enableFlags.load());
    EXPECT_EQ(0u, block->enableLevel.load());
    EXPECT_FALSE(TraceSiteEnabled(KVT_ERROR, 0));
}

// The unit tests never run the loader callback, so this is the process's first InitializeTracing.
TEST(TraceProvider, InitializeTracingRegistersOnTheFirstCallOnly) {
    TraceSink sink;
    InitializeTracing();
    InitializeTracing();
    // One registration comes from the sink and one from the first InitializeTracing; the second
    // call adds none.
    EXPECT_EQ(2, sink.registration().registerCalls);
    CleanupTracing();
    EXPECT_EQ(nullptr, traceControl.load());
    // CleanupTracing does not re-arm the first-call check, so this call registers nothing and
    // traceControl stays null.
    InitializeTracing();
    EXPECT_EQ(nullptr, traceControl.load());
    EXPECT_EQ(2, sink.registration().registerCalls);
}

// Enabling copies the session's logger, flags and level into the block; disabling sets all three
// to 0. The block itself stays registered, so the pointer taken here remains usable after the
// disable request.
TEST(TraceControl, EnableReadsTheSessionThenDisableClearsIt) {
    TraceSink sink(KVT_INFO | KVT_ENTRYEXIT, 12);
    const TraceControlBlock* block = traceControl.load();
    EXPECT_EQ(TraceSink::DefaultLogger, block->loggerHandle.load());
    EXPECT_EQ(KVT_INFO | KVT_ENTRYEXIT, block->enableFlags.load());
    EXPECT_EQ(12u, block->enableLevel.load());
    EXPECT_EQ(0u, sink.control(WMI_DISABLE_EVENTS));
    EXPECT_EQ(0u, block->loggerHandle.load());
    EXPECT_EQ(0u, block->enableFlags.load());
    EXPECT_EQ(0u, block->enableLevel.load());
}

// The odd flags 0x5A5 and level 77 make an accidental reset or overwrite visible. The requests
// leave out the enable and disable codes, 4 and 5; everything tried must return 87, the platform's
// ERROR_INVALID_PARAMETER.
TEST(TraceControl, OtherRequestsAreRefusedAndChangeNothing) {
    TraceSink sink(0x5A5, 77);
    const TraceControlBlock* block = traceControl.load();
    for (uint32_t request : {0u, 1u, 2u, 3u, 6u, 7u, 8u, 11u, 0x80u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(request);
        ULONG size = 1234;
        WNODE_HEADER wnode{};
        EXPECT_EQ(87u, TraceControlCallback(static_cast<WMIDPREQUESTCODE>(request), nullptr, &size, &wnode));
        // The size is set to 0 even when the request is refused, and the call that follows shows
        // that a null size pointer is accepted too.
        EXPECT_EQ(0u, size);
        EXPECT_EQ(87u,
                  TraceControlCallback(static_cast<WMIDPREQUESTCODE>(request), nullptr, nullptr, &wnode));
        EXPECT_EQ(TraceSink::DefaultLogger, block->loggerHandle.load());
        EXPECT_EQ(0x5A5u, block->enableFlags.load());
        EXPECT_EQ(77u, block->enableLevel.load());
    }
}

// Calls the callback directly, because the size pointer is what matters here. Starting from 1234
// proves that the callback wrote the 0 itself.
TEST(TraceControl, EnableAndDisableSetTheBufferSizeToZeroAndAcceptANullOne) {
    TraceSink sink;
    WNODE_HEADER wnode{};
    for (WMIDPREQUESTCODE request : {WMI_ENABLE_EVENTS, WMI_DISABLE_EVENTS}) {
        ULONG size = 1234;
        EXPECT_EQ(0u, TraceControlCallback(request, nullptr, &size, &wnode));
        EXPECT_EQ(0u, size);
        EXPECT_EQ(0u, TraceControlCallback(request, nullptr, nullptr, &wnode));
    }
}

// A request may arrive while no block exists. It still returns 0 and zeroes the size, accepts a
// null buffer, and must not create a block or open a guard.
TEST(TraceControl, RequestsWithoutARegistrationChangeNothing) {
    ASSERT_EQ(nullptr, traceControl.load());
    ULONG size = 1234;
    EXPECT_EQ(0u, TraceControlCallback(WMI_ENABLE_EVENTS, nullptr, &size, nullptr));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(0u, TraceControlCallback(WMI_DISABLE_EVENTS, nullptr, &size, nullptr));
    EXPECT_EQ(nullptr, traceControl.load());
    EXPECT_FALSE(TraceSiteEnabled(KVT_ERROR, 0));
}

// Two handles are kept apart: the header carries the logger passed by the caller, while the event
// is sent to the attached session. With no arguments the event is 64 bytes, a 48-byte header plus
// one 16-byte field for the message number.
TEST(TraceMessageLayout, HeaderCarriesTheFileTheNumberAndTheSitesLogger) {
    TraceSink sink;
    EXPECT_EQ(0u, EmitTraceMessage(0x1122334455667788ull, &TraceFileId::Protocol, 0xBEEF, nullptr));
    const auto records = sink.records();
    ASSERT_EQ(1u, records.size());
    const TraceRecord& record = records[0];
    EXPECT_EQ(TraceFileId::Protocol, record.file);
    // The event refers to the identifier by address rather than holding a copy, so a caller's
    // TraceGuid must stay alive during the call.
    EXPECT_EQ(&TraceFileId::Protocol, record.guidAddress);
    EXPECT_EQ(0xBEEF, record.number);
    EXPECT_EQ(0x1122334455667788ull, record.headerContext);
    EXPECT_EQ(TraceSink::DefaultLogger, record.sessionHandle);
    EXPECT_EQ(0xFF, record.classType);
    EXPECT_EQ(0, record.classLevel);
    EXPECT_EQ(0, record.classVersion);
    EXPECT_EQ(0x1A0000u, record.flags);
    EXPECT_EQ(64, record.headerSize);
    EXPECT_TRUE(record.args.empty());
}

// Up to eight arguments get a 16-byte field each, after the field for the number: eight give 48 +
// 9 * 16 = 192 bytes. From nine on, the arguments are joined in one buffer and one field, so the
// size falls back to 48 + 2 * 16 = 80.
TEST(TraceMessageLayout, SizeGrowsPerArgumentUpToEightThenOneJoinedField) {
    const uint8_t values[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const uint32_t wide = 0xA1B2C3D4;
    TraceSink sink;
    EmitTraceMessage(1, &site, 20, nullptr);
    EmitTraceMessage(1, &site, 21, &wide, sizeof(wide), nullptr);
    // Arguments are pointer and size pairs ended by a null pointer. The sizes are spelled
    // size_t{1} because a bare 1 would be an int.
    EmitTraceMessage(1, &site, 28, &values[0], size_t{1}, &values[1], size_t{1}, &values[2], size_t{1},
                     &values[3], size_t{1}, &values[4], size_t{1}, &values[5], size_t{1}, &values[6],
                     size_t{1}, &values[7], size_t{1}, nullptr);
    EmitTraceMessage(1, &site, 29, &wide, sizeof(wide), &values[1], size_t{1}, &values[2], size_t{1},
                     &values[3], size_t{1}, &values[4], size_t{1}, &values[5], size_t{1}, &values[6],
                     size_t{1}, &values[7], size_t{1}, &values[8], size_t{1}, nullptr);

    struct Expected {
        uint16_t number;
        uint16_t size;
        size_t fields;
        std::vector<std::vector<uint8_t>> args;
    };
    // The value 0xA1B2C3D4 is expected low byte first. In message 29 those four bytes are followed
    // directly by the eight single bytes, 12 in all, with no lengths or padding between them.
    const Expected expected[] = {
        {20, 64, 1, {}},
        {21, 80, 2, {{0xD4, 0xC3, 0xB2, 0xA1}}},
        {28, 192, 9, {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}}},
        {29, 80, 2, {{0xD4, 0xC3, 0xB2, 0xA1, 2, 3, 4, 5, 6, 7, 8, 9}}},
    };
    const auto records = sink.records();
    ASSERT_EQ(std::size(expected), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(expected[i].number);
        EXPECT_EQ(expected[i].number, records[i].number);
        EXPECT_EQ(expected[i].size, records[i].headerSize);
        EXPECT_EQ(expected[i].fields, records[i].fieldCount);
        EXPECT_EQ(expected[i].args, records[i].args);
    }
}

// The limit applies to the sum of the argument sizes, not to each one: 65535 + 1 is sent, while
// 65536 + 1 is refused. A refused event returns 0xC0000001 and leaves no record, not a shortened
// one.
TEST(TraceMessageLayout, ArgumentsUpTo65536BytesAreSentAndMoreAreDropped) {
    std::vector<uint8_t> big(65537, 0x5A);
    TraceSink sink;
    EXPECT_EQ(0u, EmitTraceMessage(1, &site, 30, big.data(), size_t{65536}, nullptr));
    EXPECT_EQ(0u, EmitTraceMessage(1, &site, 31, big.data(), size_t{65535}, big.data(), size_t{1}, nullptr));
    EXPECT_EQ(0xC0000001u, EmitTraceMessage(1, &site, 32, big.data(), size_t{65537}, nullptr));
    EXPECT_EQ(0xC0000001u,
              EmitTraceMessage(1, &site, 33, big.data(), size_t{65536}, big.data(), size_t{1}, nullptr));

    // More than eight arguments go through the joined buffer; the same limit applies.
    std::vector<TraceArgument> nine(9, TraceArgument(big.data(), 7281));
    // Nine arguments of 7281 bytes make 65529; enlarging the last to 7289 makes 58248 + 7289 =
    // 65537, one byte over the limit.
    EXPECT_EQ(0u, EmitTraceArguments(1, &site, 34, nine.data(), nine.size())); // 65529 bytes
    nine.back() = TraceArgument(big.data(), 7289);                             // 65537 bytes
    EXPECT_EQ(0xC0000001u, EmitTraceArguments(1, &site, 35, nine.data(), nine.size()));

    EXPECT_THAT(numbersOf(sink), ElementsAre(30, 31, 34));
    const auto records = sink.records();
    // The record indexes follow the list above: 0 is message 30 and 2 is message 34, whose nine
    // arguments arrive as one.
    EXPECT_EQ(65536u, records[0].args[0].size());
    EXPECT_EQ(65529u, records[2].args[0].size());
}

// A null string is sent as the text NULL in either width. Empty strings differ: the narrow one is
// sent as its lone terminator, the wide one as <NULL>. Wide sizes count two bytes per character
// with the terminator, so the seven characters of <NULL> make 14 bytes.
TEST(TraceArguments, StringsAreSentWithTheirTerminatorAndNullOrEmptyHaveStandIns) {
    TraceSink sink;
    traceMessage_s(1, 40, &site, nullptr);
    traceMessage_s(1, 41, &site, "");
    traceMessage_s(1, 42, &site, "abc");
    traceMessage_sw(1, 43, &site, "x", nullptr);
    traceMessage_sw(1, 44, &site, "x", L"");
    traceMessage_sw(1, 45, &site, "x", L"ab");

    const auto records = sink.records();
    ASSERT_EQ(6u, records.size());
    EXPECT_EQ(bytesOf("NULL", 5), records[0].args[0]);
    EXPECT_EQ(std::vector<uint8_t>{0}, records[1].args[0]);
    EXPECT_EQ(bytesOf("abc", 4), records[2].args[0]);
    EXPECT_EQ(bytesOf(L"NULL", 10), records[3].args[1]);
    EXPECT_EQ(bytesOf(L"<NULL>", 14), records[4].args[1]);
    EXPECT_EQ(bytesOf(L"ab", 6), records[5].args[1]);
}

// Each call uses values that show their own width: 0xFFFFFFFFF does not fit in 32 bits, and
// 0x8000000000000002 would lose its top bit if it were cut. The final loop checks that each record
// has one field per argument plus one for the number.
TEST(TraceArguments, EachWrapperEncodesItsKindsInOrder) {
    TraceSink sink;
    traceMessage(1, 50, &site);
    traceMessage_ss(1, 51, &site, "a", "bc");
    traceMessage_sq(1, 52, &site, "a", 0x1122334455667788ull);
    traceMessage_su(1, 53, &site, "a", 0xDEADBEEF);
    traceMessage_suw(1, 54, &site, "a", 7, L"w");
    traceMessage_suqu(1, 55, &site, "a", 1, 0x8000000000000002ull, 3);
    traceMessage_wq(1, 56, &site, L"w", 9);
    traceMessage_q(1, 57, &site, 0xFFFFFFFFFull);
    traceMessage_u(1, 58, &site, 42);
    traceMessage_uu(1, 59, &site, 4, 5);

    const auto r = sink.records();
    ASSERT_EQ(10u, r.size());
    EXPECT_TRUE(r[0].args.empty());
    EXPECT_EQ("a", r[1].str(0));
    EXPECT_EQ("bc", r[1].str(1));
    EXPECT_EQ(0x1122334455667788ull, r[2].u64(1));
    EXPECT_EQ(0xDEADBEEFu, r[3].u32(1));
    EXPECT_EQ(7u, r[4].u32(1));
    EXPECT_EQ(L"w", r[4].wstr(2));
    EXPECT_EQ(1u, r[5].u32(1));
    EXPECT_EQ(0x8000000000000002ull, r[5].u64(2));
    EXPECT_EQ(3u, r[5].u32(3));
    EXPECT_EQ(L"w", r[6].wstr(0));
    EXPECT_EQ(9u, r[6].u64(1));
    EXPECT_EQ(0xFFFFFFFFFull, r[7].u64(0));
    EXPECT_EQ(42u, r[8].u32(0));
    EXPECT_EQ(4u, r[9].u32(0));
    EXPECT_EQ(5u, r[9].u32(1));
    for (const TraceRecord& record : r)
        EXPECT_EQ(48 + 16 * (record.args.size() + 1), record.headerSize);
}

// Integers and enums of up to 32 bits travel as four bytes: 0xFFFF becomes 0x0000FFFF, -2 becomes
// 0xFFFFFFFE, and true becomes 1. The 64-bit enum, the pointer and the uint64_t take eight.
// Together with the strings that is 2 + 4 + 12 + 24 + 4 = 46 bytes.
TEST(TraceArguments, ValuesAreEncodedByTheirKind) {
    enum Small : uint8_t { SmallValue = 0xAB };
    enum class Wide : uint64_t { Value = 0x100000000ull };
    const uint16_t shortValue = 0xFFFF;
    const int negative = -2;
    int local = 0;
    TraceSink sink;
    traceMessageValues(1, 60, &site, "n", L"w", shortValue, negative, SmallValue, Wide::Value, &local,
                       uint64_t{5}, true);

    const auto records = sink.records();
    ASSERT_EQ(1u, records.size());
    const TraceRecord& record = records[0];
    // Nine arguments: sent joined in one field.
    ASSERT_EQ(1u, record.args.size());
    EXPECT_EQ(80, record.headerSize);
    std::vector<uint8_t> expected = bytesOf("n", 2);
    const auto append = [&](const void* data, size_t size) {
        const auto bytes = bytesOf(data, size);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    };
    append(L"w", 4);
    const uint32_t widened[] = {0xFFFF, 0xFFFFFFFE, 0xAB};
    append(widened, sizeof(widened));
    const uint64_t wide[] = {0x100000000ull, reinterpret_cast<uintptr_t>(&local), 5};
    append(wide, sizeof(wide));
    const uint32_t one = 1;
    append(&one, sizeof(one));
    EXPECT_EQ(expected, record.args[0]);
}

// The name and eight values are nine arguments, so they use the joined form: 13 bytes of name with
// its terminator, then eight values of four bytes, 45 in all. The name comes first and ends in a
// zero, so the buffer can be read as a C string.
TEST(TraceArguments, NameAndEightValuesNeedNoHandWrittenPairs) {
    TraceSink sink;
    DND_TRACE(KVT_INFO, TraceLevelNormal, site, 61, traceMessageValues, "Config::dump", 1u, 2u, 3u, 4u, 5u,
              6u, 7u, 8u);
    const auto records = sink.find(site, 61);
    ASSERT_EQ(1u, records.size());
    ASSERT_EQ(1u, records[0].args.size());
    EXPECT_EQ(13u + 8 * 4, records[0].args[0].size());
    EXPECT_EQ(std::string("Config::dump"), reinterpret_cast<const char*>(records[0].args[0].data()));
}

// An empty std::wstring follows the same rule as an empty wide literal and is sent as <NULL>.
TEST(TraceArguments, StandardStringsAreSentAsTheirCharacters) {
    const std::string narrow = "narrow";
    const std::wstring wide = L"wide";
    const std::wstring empty;
    TraceSink sink;
    traceMessageValues(1, 62, &site, narrow, wide, empty);
    const auto records = sink.find(site, 62);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("narrow", records[0].str(0));
    EXPECT_EQ(L"wide", records[0].wstr(1));
    EXPECT_EQ(L"<NULL>", records[0].wstr(2));
}

// The macro supplies the logger, file and number itself, so the header must carry the session's
// handle. The second statement shows that a wrapper without arguments works through the macro as
// well.
TEST(TraceArguments, SiteMacroPassesTheSitesFileAndNumber) {
    TraceSink sink;
    DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::HdropFileLists, 77, traceMessage_su, "x", 3);
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::StreamProxy, 10, traceMessage);
    const auto lists = sink.find(TraceFileId::HdropFileLists, 77);
    ASSERT_EQ(1u, lists.size());
    EXPECT_EQ(TraceSink::DefaultLogger, lists[0].headerContext);
    EXPECT_EQ(3u, lists[0].u32(1));
    EXPECT_EQ(1u, sink.find(TraceFileId::StreamProxy, 10).size());
}

// A record is looked up by its file identifier and number, so two files sharing an identifier
// would mix up their messages.
TEST(TraceFileIds, AreDistinctAndMatchTheirTextForm) {
    const TraceGuid ids[] = {
        TraceFileId::ConfigClient,
        TraceFileId::DndClient,
        TraceFileId::CommandDispatcher,
        TraceFileId::DndInterface,
        TraceFileId::Protocol,
        TraceFileId::Registry,
        TraceFileId::Tracer,
        TraceFileId::Channel,
        TraceFileId::EngineInterface,
        TraceFileId::ModuleEntry,
        TraceFileId::Config,
        TraceFileId::ClientInterfaceBridge,
        TraceFileId::DnD,
        TraceFileId::FileUtilities,
        TraceFileId::WindowUtilities,
        TraceFileId::MouseTracking,
        TraceFileId::DropSourceProxy,
        TraceFileId::DataObjectProxyBase,
        TraceFileId::DropTargetProxy,
        TraceFileId::DataTransferBridge,
        TraceFileId::SourceProxyWindow,
        TraceFileId::DataFormats,
        TraceFileId::DataObjectReaderBase,
        TraceFileId::ReaderStreams,
        TraceFileId::SourceProxyInput,
        TraceFileId::FgdData,
        TraceFileId::FgdReaderDelegate,
        TraceFileId::HdropReaderDelegate,
        TraceFileId::ActiveStreams,
        TraceFileId::StreamProxy,
        TraceFileId::FileReaderDelegate,
        TraceFileId::HdropFileLists,
    };
    for (size_t i = 0; i < std::size(ids); ++i) {
        // Starting at i + 1 compares each pair once and never an identifier with itself: 32
        // entries make 496 pairs. A new identifier is checked only if it is added to this list.
        for (size_t j = i + 1; j < std::size(ids); ++j)
            EXPECT_FALSE(ids[i] == ids[j]) << i << " " << j;
    }
    EXPECT_EQ("{032b4035-c31f-369e-ff05-27e15170be9b}", toString(TraceFileId::Protocol));
    EXPECT_EQ("{c8ac7e72-499c-3e80-6772-eef618c653db}", toString(TraceFileId::HdropFileLists));
    // Same bytes as the platform's GUID of that text.
    const GUID tracer{0xbabb6578, 0xab7f, 0x36f2, {0xb0, 0x4d, 0xb0, 0x0d, 0x91, 0xfd, 0xb6, 0x9e}};
    EXPECT_EQ(0, std::memcmp(&tracer, &TraceFileId::Tracer, sizeof(GUID)));
}
