// The requests to the data-transfer driver against the VDXFR.dll double: what each passes, and how the
// call status and the driver's HRESULT fold into one result.
#include <gtest/gtest.h>

#include "client/data/DataTransferBridge.h"
#include "client/data/XfrApi.h"
#include "diagnostics/TraceFileIds.h"
#include "support/TraceSink.h"
#include "support/XfrFixture.h"

namespace {

constexpr uint64_t Object = 0x0BADC0DE12345678ull;
constexpr uint32_t Descriptor = 0xD002;

class DataTransferRequestsTest : public XfrFixture {
protected:
    void SetUp() override {
        XfrFixture::SetUp();
        xfr().setFiles({{L"a.txt", 10, 0, 0}, {L"b.txt", 20, 0, 0}});
    }
    static void freeBuffer(void* data) {
        if (data != nullptr) XFR_FreeMemory(data);
    }
};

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
    uint32_t tymed = TYMED_HGLOBAL | TYMED_ISTREAM;
    uint64_t size = 0;
    void* data = nullptr;
    ASSERT_EQ(DataTransferBridge::getData(Object, Descriptor, 7, 3, &tymed, &size, &data), S_OK);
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
    EXPECT_EQ(calls[0].arg[3], TYMED_HGLOBAL | TYMED_ISTREAM);
    EXPECT_EQ(calls[0].thread, GetCurrentThreadId());
    freeBuffer(data);

    xfr().addFault(hrFault(XfrCallGetData, S_FALSE));
    size = 12345;
    data = nullptr;
    EXPECT_EQ(DataTransferBridge::getData(Object, Descriptor, 0, -1, &tymed, &size, &data), S_FALSE);
    EXPECT_EQ(size, 12345u) << "only S_OK writes the size";
    freeBuffer(data);
    EXPECT_EQ(xfr().outstandingBuffers(), 0u);
}

TEST_F(DataTransferRequestsTest, AFailedCallIsEFailWhateverTheDriverWrote) {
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
    EXPECT_TRUE(sink.find(TraceFileId::DataTransferBridge, 32).empty());
}

TEST_F(DataTransferRequestsTest, CreateStreamSendsTheFiftyTwoByteRecord) {
    const uint64_t stream = DataTransferBridge::createStream(Object, 1, 0);
    EXPECT_NE(stream, 0u);
    const auto calls = xfr().callsOf(XfrCallOpenStream);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].clientId, 1u);
    EXPECT_EQ(calls[0].arg[2], 52);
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
    st.type = 77;
    EXPECT_EQ(DataTransferBridge::streamStat(stream, &st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, 20u);
    EXPECT_EQ(st.type, 77u);

    xfr().addFault(hrFault(XfrCallStat, STG_E_ACCESSDENIED, 0, 1));
    st.cbSize.QuadPart = 999;
    EXPECT_EQ(DataTransferBridge::streamStat(stream, &st, 0), STG_E_ACCESSDENIED);
    EXPECT_EQ(st.cbSize.QuadPart, 20u) << "the driver's size, even with its failure";

    xfr().addFault(statusFault(XfrCallStat, 2, 0, 1));
    st.cbSize.QuadPart = 999;
    EXPECT_EQ(DataTransferBridge::streamStat(stream, &st, 0), E_FAIL);
    EXPECT_EQ(st.cbSize.QuadPart, 999u) << "a failed call leaves the STATSTG alone";
    EXPECT_EQ(DataTransferBridge::releaseStream(stream), S_OK);
}

TEST_F(DataTransferRequestsTest, SeekOriginsArriveAsOneByteAndReleaseIsSOkOrEFail) {
    const uint64_t stream = DataTransferBridge::createStream(Object, 1, 0);
    uint64_t position = 0;
    EXPECT_EQ(DataTransferBridge::streamSeek(stream, 5, STREAM_SEEK_SET, &position), S_OK);
    EXPECT_EQ(DataTransferBridge::streamSeek(stream, 2, STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position, 7u);
    EXPECT_EQ(DataTransferBridge::streamSeek(stream, -1, STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position, 19u);
    const auto seeks = xfr().callsOf(XfrCallSeek);
    ASSERT_EQ(seeks.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(seeks[i].arg[1], i);
    EXPECT_EQ(seeks[2].arg[0], -1);

    xfr().addFault(statusFault(XfrCallCloseStream, 3));
    EXPECT_EQ(DataTransferBridge::releaseStream(stream), E_FAIL);
    xfr().clearFaults();
    EXPECT_EQ(DataTransferBridge::releaseStream(0x777), S_OK) << "the call worked; the close has no HRESULT";
}

TEST_F(DataTransferRequestsTest, ReadPassesTheDriversAnswerThrough) {
    const uint64_t stream = DataTransferBridge::createStream(Object, 0, 0);
    uint8_t buffer[16] = {};
    uint32_t got = 0;
    EXPECT_EQ(DataTransferBridge::streamRead(stream, buffer, sizeof buffer, &got), S_OK);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), generated(0, 0, 10));
    xfr().addFault(statusFault(XfrCallRead, 4));
    EXPECT_EQ(DataTransferBridge::streamRead(stream, buffer, sizeof buffer, &got), E_FAIL);
    EXPECT_EQ(DataTransferBridge::releaseStream(stream), S_OK);
}

} // namespace
