// The requests to the data-transfer driver against the VDXFR.dll double: what each passes, and how the
// call status and the driver's HRESULT fold into one result.
#include <gtest/gtest.h>

#include "client/data/DataTransferBridge.h"
#include "client/data/XfrApi.h"
#include "diagnostics/TraceFileIds.h"
#include "support/TraceSink.h"
#include "support/TraceSiteCheck.h"
#include "support/XfrFixture.h"

namespace {

// Both 32-bit halves are filled and differ, so a handle that was cut short or had its halves
// swapped would not compare equal.
constexpr uint64_t Object = 0x0BADC0DE12345678ull;
constexpr uint32_t Descriptor = 0xD002;

class DataTransferRequestsTest : public XfrFixture {
protected:
    void SetUp() override {
        XfrFixture::SetUp();
        // The expected numbers below rest on these two files: index 0 is 10 bytes long and index 1
        // is 20. The double is scripted again for each test.
        xfr().setFiles({{L"a.txt", 10, 0, 0}, {L"b.txt", 20, 0, 0}});
    }
    // Buffers that getData hands out go back through XFR_FreeMemory. A call that failed may leave
    // the pointer null, and then there is nothing to free.
    static void freeBuffer(void* data) {
        if (data != nullptr) XFR_FreeMemory(data);
    }
};

// Each of the three out pointers is null in turn while the other two are valid. The arguments are
// checked before the driver is reached, so the double records no call.
TEST_F(DataTransferRequestsTest, GetDataWithANullOutPointerCallsNothing) {
    uint32_t tymed = TYMED_HGLOBAL;
    uint64_t size = 0;
    void* data = nullptr;
    EXPECT_EQ(DataTransferBridge::getData(Object, Descriptor, 0, -1, nullptr, &size, &data), E_INVALIDARG);
    EXPECT_EQ(DataTransferBridge::getData(Object, Descriptor, 0, -1, &tymed, nullptr, &data), E_INVALIDARG);
    EXPECT_EQ(DataTransferBridge::getData(Object, Descriptor, 0, -1, &tymed, &size, nullptr), E_INVALIDARG);
    EXPECT_TRUE(xfr().calls().empty());
}

TEST_F(DataTransferRequestsTest, GetDataPassesItsArgumentsAndWidensTheCountOnSOkOnly) {
    // The medium mask goes in as what the caller accepts and comes back as what the driver chose,
    // here narrowed from two media to TYMED_HGLOBAL.
    uint32_t tymed = TYMED_HGLOBAL | TYMED_ISTREAM;
    uint64_t size = 0;
    void* data = nullptr;
    ASSERT_EQ(DataTransferBridge::getData(Object, Descriptor, 7, 3, &tymed, &size, &data), S_OK);
    // A file group descriptor is a 4-byte count followed by one 592-byte entry per file, so two
    // files give 4 + 1184 = 1188 bytes.
    EXPECT_EQ(size, 4u + 2 * 592);
    EXPECT_EQ(tymed, static_cast<uint32_t>(TYMED_HGLOBAL));
    ASSERT_NE(data, nullptr);
    const auto calls = xfr().callsOf(XfrCallGetData);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].clientId, 1u);
    EXPECT_EQ(calls[0].object, Object);
    EXPECT_EQ(calls[0].arg[0], Descriptor);
    EXPECT_EQ(calls[0].arg[1], 7);
    EXPECT_EQ(calls[0].arg[2], 3);
    // The double recorded the mask as it was sent, before the answer overwrote tymed, so both bits
    // are still there.
    EXPECT_EQ(calls[0].arg[3], TYMED_HGLOBAL | TYMED_ISTREAM);
    // The request runs on the caller's own thread and is not handed to another one.
    EXPECT_EQ(calls[0].thread, GetCurrentThreadId());
    freeBuffer(data);

    xfr().addFault(hrFault(XfrCallGetData, S_FALSE));
    // 12345 is a marker: S_FALSE is a success code, but the size is written for S_OK alone, so the
    // marker has to survive.
    size = 12345;
    data = nullptr;
    EXPECT_EQ(DataTransferBridge::getData(Object, Descriptor, 0, -1, &tymed, &size, &data), S_FALSE);
    EXPECT_EQ(size, 12345u) << "only S_OK writes the size";
    freeBuffer(data);
    EXPECT_EQ(xfr().outstandingBuffers(), 0u);
}

TEST_F(DataTransferRequestsTest, AFailedCallIsEFailWhateverTheDriverWrote) {
    // A status fault makes the call itself fail, unlike hrFault, where the call works and the
    // driver answers with an HRESULT. The status 5 reaches the trace only; the caller sees E_FAIL.
    xfr().addFault(statusFault(XfrCallGetData, 5));
    uint32_t tymed = TYMED_HGLOBAL;
    uint64_t size = 0;
    void* data = nullptr;
    TraceSink sink;
    EXPECT_EQ(DataTransferBridge::getData(Object, Descriptor, 0, -1, &tymed, &size, &data), E_FAIL);
    EXPECT_EQ(size, 0u);
    const auto failed = sink.find(TraceFileId::DataTransferBridge, 31);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].str(0), "getData");
    EXPECT_EQ(failed[0].u32(1), 5u);
    // Message 32 marks a call that came back, so a failed call must leave 31 in its place and not
    // both.
    EXPECT_TRUE(sink.find(TraceFileId::DataTransferBridge, 32).empty());
}

TEST_F(DataTransferRequestsTest, CreateStreamSendsTheFiftyTwoByteRecord) {
    const uint64_t stream = DataTransferBridge::createStream(Object, 1, 0);
    EXPECT_NE(stream, 0u);
    const auto calls = xfr().callsOf(XfrCallOpenStream);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].clientId, 1u);
    EXPECT_EQ(calls[0].arg[2], 52);
    // Compares the record byte by byte, so that stray data in unused fields would show. The two
    // gaps are where values belong: eight bytes from 16 for the object and byte 48 for the file
    // index. Bytes 49 to 51 are still checked, as the index 1 fits in its lowest byte.
    for (int i = 0; i < 52; ++i) {
        if (i >= 16 && i < 24) continue;
        if (i == 48) continue;
        EXPECT_EQ(calls[0].request[i], 0) << "byte " << i;
    }
    EXPECT_EQ(calls[0].object, Object);
    EXPECT_EQ(calls[0].arg[0], 1);
    EXPECT_EQ(calls[0].request[48], 1);
    EXPECT_EQ(DataTransferBridge::releaseStream(stream), S_OK);
}

TEST_F(DataTransferRequestsTest, CreateStreamGivesZeroWheneverItFails) {
    // Three ways to fail: an HRESULT failure, a failed call, and index 9 when only 0 and 1 exist.
    // In the first two the double did produce a stream, as the non-zero handles below show, yet
    // the caller gets 0 and so has nothing to release. The final count of 0 shows that no stream
    // stays open.
    xfr().addFault(hrFault(XfrCallOpenStream, E_ACCESSDENIED, 0, 1));
    EXPECT_EQ(DataTransferBridge::createStream(Object, 0, 0), 0u) << "a handle with a failure";
    xfr().addFault(statusFault(XfrCallOpenStream, 1, 0, 1));
    EXPECT_EQ(DataTransferBridge::createStream(Object, 0, 0), 0u) << "a failed call";
    EXPECT_EQ(DataTransferBridge::createStream(Object, 9, 0), 0u) << "no such file";
    const auto calls = xfr().callsOf(XfrCallOpenStream);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_NE(calls[0].stream, 0u);
    EXPECT_NE(calls[1].stream, 0u);
    EXPECT_EQ(xfr().openStreamCount(), 0u);
}

TEST_F(DataTransferRequestsTest, StatWritesOnlyTheSizeAndOnlyWhenTheCallWorked) {
    const uint64_t stream = DataTransferBridge::createStream(Object, 1, 0);
    STATSTG st{};
    // 77 is a marker in a field that streamStat must not touch. The size it does write is 20, the
    // length of the file at index 1.
    st.type = 77;
    EXPECT_EQ(DataTransferBridge::streamStat(stream, &st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, 20u);
    EXPECT_EQ(st.type, 77u);

    // Here the call works and only the driver's HRESULT is a failure: the size is copied,
    // replacing 999 with 20, and the HRESULT is passed on.
    xfr().addFault(hrFault(XfrCallStat, STG_E_ACCESSDENIED, 0, 1));
    st.cbSize.QuadPart = 999;
    EXPECT_EQ(DataTransferBridge::streamStat(stream, &st, 0), STG_E_ACCESSDENIED);
    EXPECT_EQ(st.cbSize.QuadPart, 20u) << "the driver's size, even with its failure";

    // Here the call itself fails, so nothing the driver wrote may be used: 999 stays and the
    // result becomes E_FAIL.
    xfr().addFault(statusFault(XfrCallStat, 2, 0, 1));
    st.cbSize.QuadPart = 999;
    EXPECT_EQ(DataTransferBridge::streamStat(stream, &st, 0), E_FAIL);
    EXPECT_EQ(st.cbSize.QuadPart, 999u) << "a failed call leaves the STATSTG alone";
    EXPECT_EQ(DataTransferBridge::releaseStream(stream), S_OK);
}

TEST_F(DataTransferRequestsTest, SeekOriginsArriveAsOneByteAndReleaseIsSOkOrEFail) {
    const uint64_t stream = DataTransferBridge::createStream(Object, 1, 0);
    uint64_t position = 0;
    // The file is 20 bytes long, so the three seeks land on 5, then 5 + 2 = 7, then 20 - 1 = 19.
    EXPECT_EQ(DataTransferBridge::streamSeek(stream, 5, STREAM_SEEK_SET, &position), S_OK);
    EXPECT_EQ(DataTransferBridge::streamSeek(stream, 2, STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position, 7u);
    EXPECT_EQ(DataTransferBridge::streamSeek(stream, -1, STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position, 19u);
    const auto seeks = xfr().callsOf(XfrCallSeek);
    ASSERT_EQ(seeks.size(), 3u);
    // STREAM_SEEK_SET, STREAM_SEEK_CUR and STREAM_SEEK_END are 0, 1 and 2, and the seeks were made
    // in that order, so the loop index is the expected origin.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(seeks[i].arg[1], i);
    EXPECT_EQ(seeks[2].arg[0], -1);

    // Closing gives back no HRESULT, so the call status alone decides between S_OK and E_FAIL.
    // Even a handle that was never opened, 0x777, gives S_OK as long as the call goes through.
    xfr().addFault(statusFault(XfrCallCloseStream, 3));
    EXPECT_EQ(DataTransferBridge::releaseStream(stream), E_FAIL);
    xfr().clearFaults();
    EXPECT_EQ(DataTransferBridge::releaseStream(0x777), S_OK) << "the call worked; the close has no HRESULT";
}

TEST_F(DataTransferRequestsTest, ReadPassesTheDriversAnswerThrough) {
    const uint64_t stream = DataTransferBridge::createStream(Object, 0, 0);
    uint8_t buffer[16] = {};
    uint32_t got = 0;
    // Asking for 16 bytes of a 10-byte file is a short read, and the driver's S_OK comes through
    // unchanged. The caller learns of the shortfall only from the count.
    EXPECT_EQ(DataTransferBridge::streamRead(stream, buffer, sizeof buffer, &got), S_OK);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), generated(0, 0, 10));
    xfr().addFault(statusFault(XfrCallRead, 4));
    EXPECT_EQ(DataTransferBridge::streamRead(stream, buffer, sizeof buffer, &got), E_FAIL);
    EXPECT_EQ(DataTransferBridge::releaseStream(stream), S_OK);
}

TEST_F(DataTransferRequestsTest, EachTraceSiteHasItsFlagLevelNameAndArgumentSizes) {
    // Each scenario starts from the scripted files, so that it can run once per enable state.
    auto fresh = [this](std::vector<XfrDoubleFault> faults = {}) {
        xfr().reset();
        xfr().setFiles({{L"a.txt", 10, 0, 0}, {L"b.txt", 20, 0, 0}});
        for (const XfrDoubleFault& f : faults)
            xfr().addFault(f);
    };
    // Builds a scenario that the table stores and runs later, possibly several times. The inner
    // lambda therefore copies what it needs; a reference to the parameter would dangle once this
    // call has returned.
    auto getData = [this, fresh](std::vector<XfrDoubleFault> faults) {
        return [this, fresh, faults] {
            fresh(faults);
            uint32_t tymed = TYMED_HGLOBAL;
            uint64_t size = 0;
            void* data = nullptr;
            DataTransferBridge::getData(Object, Descriptor, 0, -1, &tymed, &size, &data);
            freeBuffer(data);
        };
    };
    // The stream is opened before the fault is added, so only the call under test can fail, and
    // the faults are cleared so that the closing release works. When the use is itself a release,
    // the stream is released twice; the double accepts a handle it does not know, as the 0x777
    // case above shows.
    auto onStream = [this, fresh](uint32_t kind, uint32_t status, void (*use)(uint64_t)) {
        return [this, fresh, kind, status, use] {
            fresh();
            const uint64_t stream = DataTransferBridge::createStream(Object, 1, 0);
            if (status != 0) xfr().addFault(statusFault(kind, status));
            use(stream);
            xfr().clearFaults();
            DataTransferBridge::releaseStream(stream);
        };
    };
    auto open = [this, fresh](uint32_t status) {
        return [this, fresh, status] {
            fresh();
            if (status != 0) xfr().addFault(statusFault(XfrCallOpenStream, status));
            DataTransferBridge::createStream(Object, 1, 0);
        };
    };
    // These uses must stay without captures: the unary plus in the table turns them into the plain
    // function pointers that onStream takes.
    auto close = [](uint64_t stream) { DataTransferBridge::releaseStream(stream); };
    auto stat = [](uint64_t stream) {
        STATSTG st{};
        DataTransferBridge::streamStat(stream, &st, STATFLAG_NONAME);
    };
    auto read = [](uint64_t stream) {
        uint8_t buffer[4];
        uint32_t got = 0;
        DataTransferBridge::streamRead(stream, buffer, sizeof buffer, &got);
    };
    auto seek = [](uint64_t stream) {
        uint64_t position = 0;
        DataTransferBridge::streamSeek(stream, 3, STREAM_SEEK_SET, &position);
    };
    const TraceGuid file = TraceFileId::DataTransferBridge;
    // Each row gives the message number, flag, level, function name, argument count, the scenario
    // that produces the line, and one letter per argument: s for text, u for 32 bits, q for 64
    // bits. The count has to match the letters, as in "squq" with 4. Failure rows inject call
    // status 1 and expect KVT_ERROR at level 9; the others expect KVT_ENTRYEXIT at level 12.
    const TraceSite sites[] = {
        {"getData entered", file, 30, KVT_ENTRYEXIT, 12, "getData", 6, getData({}), "squuuu"},
        {"getData call failed", file, 31, KVT_ERROR, 9, "getData", 2,
         getData({statusFault(XfrCallGetData, 1)}), "su"},
        {"getData done", file, 32, KVT_ENTRYEXIT, 12, "getData", 4, getData({}), "suuq"},
        {"createStream entered", file, 33, KVT_ENTRYEXIT, 12, "createStream", 3, open(0), "suq"},
        {"createStream call failed", file, 34, KVT_ERROR, 9, "createStream", 2, open(1), "su"},
        {"createStream done", file, 35, KVT_ENTRYEXIT, 12, "createStream", 3, open(0), "squ"},
        {"releaseStream entered", file, 36, KVT_ENTRYEXIT, 12, "releaseStream", 2,
         onStream(XfrCallCloseStream, 0, +close), "sq"},
        {"releaseStream call failed", file, 37, KVT_ERROR, 9, "releaseStream", 2,
         onStream(XfrCallCloseStream, 1, +close), "su"},
        {"releaseStream done", file, 38, KVT_ENTRYEXIT, 12, "releaseStream", 2,
         onStream(XfrCallCloseStream, 0, +close), "sq"},
        {"streamStat entered", file, 39, KVT_ENTRYEXIT, 12, "streamStat", 3, onStream(XfrCallStat, 0, +stat),
         "squ"},
        {"streamStat call failed", file, 40, KVT_ERROR, 9, "streamStat", 2, onStream(XfrCallStat, 1, +stat),
         "su"},
        {"streamStat done", file, 41, KVT_ENTRYEXIT, 12, "streamStat", 4, onStream(XfrCallStat, 0, +stat),
         "squq"},
        {"streamRead call failed", file, 42, KVT_ERROR, 9, "streamRead", 2, onStream(XfrCallRead, 1, +read),
         "su"},
        {"streamRead done", file, 43, KVT_ENTRYEXIT, 12, "streamRead", 5, onStream(XfrCallRead, 0, +read),
         "squuu"},
        {"streamSeek call failed", file, 44, KVT_ERROR, 9, "streamSeek", 2, onStream(XfrCallSeek, 1, +seek),
         "su"},
        {"streamSeek done", file, 45, KVT_ENTRYEXIT, 12, "streamSeek", 5, onStream(XfrCallSeek, 0, +seek),
         "sqquq"},
    };
    for (const TraceSite& site : sites)
        expectTraceSite(site);
}

TEST_F(DataTransferRequestsTest, TheTraceLinesCarryTheirValuesInOrder) {
    // The sink has to exist before the calls, and each request is made exactly once, because the
    // lookup below expects a single line per message number.
    TraceSink sink;
    uint32_t tymed = TYMED_HGLOBAL | TYMED_ISTREAM;
    uint64_t size = 0;
    void* data = nullptr;
    ASSERT_EQ(DataTransferBridge::getData(Object, Descriptor, 7, 3, &tymed, &size, &data), S_OK);
    freeBuffer(data);
    const uint64_t stream = DataTransferBridge::createStream(Object, 1, 0);
    uint8_t buffer[4];
    uint32_t got = 0;
    ASSERT_EQ(DataTransferBridge::streamRead(stream, buffer, sizeof buffer, &got), S_OK);
    uint64_t position = 0;
    ASSERT_EQ(DataTransferBridge::streamSeek(stream, -2, STREAM_SEEK_END, &position), S_OK);
    STATSTG st{};
    ASSERT_EQ(DataTransferBridge::streamStat(stream, &st, STATFLAG_NONAME), S_OK);
    ASSERT_EQ(DataTransferBridge::releaseStream(stream), S_OK);

    // A missing line is reported as a failure and an empty record is returned, so an empty result
    // is not indexed.
    auto one = [&](uint16_t number) {
        const auto found = sink.find(TraceFileId::DataTransferBridge, number);
        EXPECT_EQ(found.size(), 1u) << number;
        return found.empty() ? TraceRecord{} : found[0];
    };
    const TraceRecord entered = one(30);
    // Argument 0 is the function name, so the values start at 1.
    EXPECT_EQ(entered.u64(1), Object);
    EXPECT_EQ(entered.u32(2), Descriptor);
    EXPECT_EQ(entered.u32(3), 7u);
    EXPECT_EQ(entered.u32(4), 3u);
    EXPECT_EQ(entered.u32(5), static_cast<uint32_t>(TYMED_HGLOBAL | TYMED_ISTREAM));
    const TraceRecord done = one(32);
    // The entry line shows the mask as offered, this one the medium the driver chose, followed by
    // the HRESULT and the size of 1188 bytes.
    EXPECT_EQ(done.u32(1), static_cast<uint32_t>(TYMED_HGLOBAL));
    EXPECT_EQ(done.u32(2), 0u);
    EXPECT_EQ(done.u64(3), 4u + 2 * 592);
    const TraceRecord opening = one(33);
    EXPECT_EQ(opening.u32(1), 1u);
    EXPECT_EQ(opening.u64(2), 0u);
    const TraceRecord opened = one(35);
    EXPECT_EQ(opened.u64(1), stream);
    EXPECT_EQ(opened.u32(2), 0u);
    const TraceRecord readDone = one(43);
    EXPECT_EQ(readDone.u64(1), stream);
    // In order: the 4 bytes asked for, the HRESULT, and the 4 bytes received.
    EXPECT_EQ(readDone.u32(2), 4u);
    EXPECT_EQ(readDone.u32(3), 0u);
    EXPECT_EQ(readDone.u32(4), 4u);
    const TraceRecord seekDone = one(45);
    EXPECT_EQ(seekDone.u64(1), stream);
    // The signed move travels as a 64-bit unsigned value and has to be cast back to read -2. From
    // the end of the 20-byte file it leads to position 18.
    EXPECT_EQ(static_cast<int64_t>(seekDone.u64(2)), -2);
    EXPECT_EQ(seekDone.u32(3), 0u);
    EXPECT_EQ(seekDone.u64(4), 18u);
    const TraceRecord statEntered = one(39);
    EXPECT_EQ(statEntered.u64(1), stream);
    EXPECT_EQ(statEntered.u32(2), static_cast<uint32_t>(STATFLAG_NONAME));
    const TraceRecord statDone = one(41);
    EXPECT_EQ(statDone.u64(1), stream);
    EXPECT_EQ(statDone.u32(2), 0u);
    EXPECT_EQ(statDone.u64(3), 20u);
    EXPECT_EQ(one(36).u64(1), stream);
    EXPECT_EQ(one(38).u64(1), stream);
    EXPECT_TRUE(sink.find(TraceFileId::DataTransferBridge, 42).empty()) << "reads and seeks trace no entry";
}

} // namespace
