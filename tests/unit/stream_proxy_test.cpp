// The stream proxy against the VDXFR.dll double: the IStream contract over short, over-reported and
// failing driver reads, seeks, Stat, CopyTo, and the close of the remote stream.
#include <gtest/gtest.h>
#include <windows.h>

#include <shlwapi.h>

#include <cstring>
#include <memory>
#include <vector>

#include "client/ComObject.h"
#include "client/data/ActiveStreams.h"
#include "client/data/DataTransferBridge.h"
#include "client/data/StreamProxy.h"
#include "diagnostics/TraceFileIds.h"
#include "support/StreamStubs.h"
#include "support/TraceSink.h"
#include "support/TraceSiteCheck.h"
#include "support/XfrFixture.h"

namespace {

constexpr uint64_t Object = 0x4242;
// 614400 bytes: more than two copy chunks of 0x40000 (262144) bytes, with 88 KiB left over, so
// that a copy meets both full chunks and a short one.
constexpr uint64_t FileSize = 600 * 1024;

class StreamProxyTest : public XfrFixture {
protected:
    void SetUp() override {
        XfrFixture::SetUp();
        // The position in this list is the file index the tests pass to proxyOf(): 0 is the big
        // file, 2 the one of 5 bytes.
        xfr().setFiles({{L"big.bin", FileSize, 0, 0}, {L"sub\\zero.bin", 0, 0, 0}, {L"tiny.txt", 5, 0, 0}});
    }

    // A proxy over file `index`, as the delegate makes it; the descriptor states `descriptorSize`.
    ComPtr<StreamProxy> proxyOf(uint32_t index, const wchar_t* name, uint64_t descriptorSize) {
        // The remote stream is opened first and handed to the proxy, whose last release closes it.
        // The stated size may differ from the size of the file the double serves; several tests
        // rely on that.
        const uint64_t stream = DataTransferBridge::createStream(Object, index, 0);
        EXPECT_NE(stream, 0u);
        const FILEDESCRIPTORW d = fileDescriptor(name, descriptorSize);
        return makeComObject<StreamProxy>(stream, index, &d, false);
    }

    // Counts the close requests that reached the driver, so a stream closed twice would show.
    size_t closes() { return xfr().callsOf(XfrCallCloseStream).size(); }
};

TEST_F(StreamProxyTest, ReadFillsTheBufferAcrossShortDriverReads) {
    auto proxy = proxyOf(0, L"big.bin", FileSize);
    XfrDoubleFault shortReads = fault(XfrCallRead);
    // The driver gives at most 1000 bytes per request, so the proxy has to keep asking until the
    // caller's buffer is full.
    shortReads.readCap = 1000;
    xfr().addFault(shortReads);
    std::vector<uint8_t> buffer(65536);
    ULONG got = 0;
    ASSERT_EQ(proxy->Read(buffer.data(), 65536, &got), S_OK);
    EXPECT_EQ(got, 65536u);
    EXPECT_EQ(buffer, generated(0, 0, 65536));
    // 65 reads of 1000 bytes make 65000, and a last one brings the missing 536.
    EXPECT_EQ(xfr().callsOf(XfrCallRead).size(), 66u);
    // A null count is allowed.
    ASSERT_EQ(proxy->Read(buffer.data(), 4096, nullptr), S_OK);
    // The second read goes on at offset 65536, where the first one stopped.
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 4096), generated(0, 65536, 4096));
}

TEST_F(StreamProxyTest, ReadStopsAtTheEndOfTheFileAndThenGivesNothing) {
    auto proxy = proxyOf(2, L"tiny.txt", 5);
    uint8_t buffer[64];
    ULONG got = 99;
    // Fewer bytes than asked, still with S_OK: a caller learns of the end of the file from the
    // count, not from the result.
    ASSERT_EQ(proxy->Read(buffer, sizeof buffer, &got), S_OK);
    EXPECT_EQ(got, 5u);
    ASSERT_EQ(proxy->Read(buffer, sizeof buffer, &got), S_OK);
    EXPECT_EQ(got, 0u);
}

TEST_F(StreamProxyTest, AReadOfNoBytesIsStillAskedOfTheDriver) {
    auto proxy = proxyOf(2, L"tiny.txt", 5);
    uint8_t buffer[4];
    ULONG got = 99;
    EXPECT_EQ(proxy->Read(buffer, 0, &got), S_OK);
    EXPECT_EQ(got, 0u);
    // The request goes out even for 0 bytes, so an error or S_FALSE from the driver can still
    // reach the caller.
    xfr().addFault(hrFault(XfrCallRead, S_FALSE));
    EXPECT_EQ(proxy->Read(buffer, 0, &got), S_FALSE) << "the driver's answer, unchanged";
    const auto reads = xfr().callsOf(XfrCallRead);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].arg[0], 0);
}

TEST_F(StreamProxyTest, ReadRefusesANullBufferWithoutARequest) {
    auto proxy = proxyOf(2, L"tiny.txt", 5);
    ULONG got = 0;
    EXPECT_EQ(proxy->Read(nullptr, 5, &got), E_INVALIDARG);
    EXPECT_TRUE(xfr().callsOf(XfrCallRead).empty());
}

// A caller takes a short count with S_OK as the end of the file and would keep a truncated copy. A
// failure in the middle must therefore come back as an error, together with the count of the bytes
// that did arrive.
TEST_F(StreamProxyTest, ADriverThatFailsOrOverReportsIsAnErrorNeverAnEndOfFile) {
    struct Case {
        const char* what;
        XfrDoubleFault fault;
        HRESULT expected;
    };
    XfrDoubleFault overReported = fault(XfrCallRead);
    overReported.overReport = 1;
    // Lets the two short reads pass, so that the fault strikes the third request, as in the other
    // cases.
    overReported.skip = 2;
    const std::vector<Case> cases = {
        {"call status mid-file", statusFault(XfrCallRead, 1, 2), E_FAIL},
        {"HRESULT mid-file (session gone)",
         hrFault(XfrCallRead, HRESULT_FROM_WIN32(ERROR_NETNAME_DELETED), 2),
         HRESULT_FROM_WIN32(ERROR_NETNAME_DELETED)},
        {"count larger than asked", overReported, E_FAIL},
    };
    for (const Case& c : cases) {
        // Drops the faults and calls of the case before, and the files too, which is why they are
        // set again. The proxy of that case is already released, since it lives inside the loop's
        // body.
        xfr().reset();
        xfr().setFiles({{L"big.bin", FileSize, 0, 0}});
        XfrDoubleFault shortReads = fault(XfrCallRead);
        shortReads.readCap = 100;
        shortReads.times = 2;
        xfr().addFault(shortReads);
        xfr().addFault(c.fault);
        auto proxy = proxyOf(0, L"big.bin", FileSize);
        std::vector<uint8_t> buffer(1000, 0xAB);
        ULONG got = 12345;
        // The first two answers bring 100 bytes each and the third fails, so 1000 asked gives the
        // error and a count of 200. The count preset to 12345 shows that it is written on failure
        // too.
        EXPECT_EQ(proxy->Read(buffer.data(), 1000, &got), c.expected) << c.what;
        EXPECT_EQ(got, 200u) << c.what << ": only the bytes of the answers that held";
    }
}

// The proxy compares where the stream ended with the size in the descriptor. It can do so just
// when FD_FILESIZE is set and it knows its position; in the other cases an early end passes as an
// ordinary end of the file.
TEST_F(StreamProxyTest, AStreamThatEndsBeforeItsDescribedSizeIsAReadFaultNeverAnEndOfFile) {
    constexpr ULONG Chunk = 65536;
    struct Case {
        const char* what;
        uint32_t flags;         // of the descriptor
        uint64_t describedSize; // in the descriptor
        int64_t endsAt;         // where the driver stops giving bytes; -1: at the file's end
        bool seeks;             // before reading, to `fromEnd` bytes from the end
        int64_t fromEnd;
        HRESULT seekHr;   // the seek answered with this (0: as the double answers)
        HRESULT expected; // of the read that ended the file
        uint64_t total;   // bytes read before it
    };
    // With reads of 65536 bytes, an end at 300001 means four full reads (262144) and a fifth of
    // 37857 bytes, which carries the error along with its bytes. A file that ends at its size
    // gives nine full reads and one of 24576 bytes with S_OK.
    const std::vector<Case> cases = {
        {"ends at 0", FD_FILESIZE, FileSize, 0, false, 0, 0, STG_E_READFAULT, 0},
        {"ends in the middle", FD_FILESIZE, FileSize, 300001, false, 0, 0, STG_E_READFAULT, 300001},
        {"ends a byte before the size", FD_FILESIZE, FileSize, FileSize - 1, false, 0, 0, STG_E_READFAULT,
         FileSize - 1},
        {"ends at the size", FD_FILESIZE, FileSize, FileSize, false, 0, 0, S_OK, FileSize},
        {"no size in the descriptor", 0, FileSize, 300001, false, 0, 0, S_OK, 300001},
        {"reads past the size (the file grew)", FD_FILESIZE, 1000, -1, false, 0, 0, S_OK, FileSize},
        {"after a seek to the end", FD_FILESIZE, FileSize, 0, true, 0, 0, S_OK, 0},
        {"after a failed seek: position unknown", FD_FILESIZE, FileSize, 300001, true, -int64_t{FileSize},
         E_FAIL, S_OK, 300001},
    };
    for (const Case& c : cases) {
        xfr().reset();
        xfr().setFiles({{L"big.bin", FileSize, 0, 0}});
        // Without this fault the double serves the file to its real end, here far beyond the 1000
        // bytes described.
        if (c.endsAt >= 0) {
            XfrDoubleFault ends = fault(XfrCallRead);
            ends.endsEarly = 1;
            ends.endOffset = static_cast<uint64_t>(c.endsAt);
            xfr().addFault(ends);
        }
        // The failed seek leaves the proxy unsure of its position, so the end at 300001 can no
        // longer be called too early.
        if (c.seekHr != 0) xfr().addFault(hrFault(XfrCallSeek, c.seekHr));
        const uint64_t stream = DataTransferBridge::createStream(Object, 0, 0);
        FILEDESCRIPTORW d = fileDescriptor(L"big.bin", c.describedSize);
        // Set after the size: without FD_FILESIZE the size fields are filled but must not be
        // believed.
        d.dwFlags = c.flags;
        auto proxy = makeComObject<StreamProxy>(stream, 0, &d, false);
        if (c.seeks) {
            LARGE_INTEGER move;
            move.QuadPart = c.fromEnd;
            ASSERT_EQ(proxy->Seek(move, STREAM_SEEK_END, nullptr), c.seekHr != 0 ? c.seekHr : S_OK) << c.what;
        }
        // As a consumer reads: until a failure or a short read, which ends the file (or more than the
        // expected bytes came).
        TraceSink sink;
        std::vector<uint8_t> buffer(Chunk);
        uint64_t total = 0;
        HRESULT hr = S_OK;
        ULONG got = 0;
        do {
            // Cleared before each read, so that a count left from the last one is not added again.
            got = 0;
            hr = proxy->Read(buffer.data(), Chunk, &got);
            // Added before the result is looked at, because a failing read may have copied bytes
            // as well.
            total += got;
        } while (SUCCEEDED(hr) && got == Chunk && total <= c.total);
        EXPECT_EQ(hr, c.expected) << c.what;
        EXPECT_EQ(total, c.total) << c.what << ": the bytes copied are counted, with the error too";
        const auto exits = sink.find(TraceFileId::StreamProxy, 14);
        ASSERT_FALSE(exits.empty()) << c.what;
        // The fourth argument of the exit trace is the result the caller gets, so the fault must
        // be decided before that trace is written.
        EXPECT_EQ(exits.back().u32(3), static_cast<uint32_t>(c.expected)) << c.what << ": traced at the exit";
        if (FAILED(c.expected)) {
            // The position still lies short of the described size, so a caller that tries again
            // gets the fault again, not an S_OK with 0 bytes.
            EXPECT_EQ(proxy->Read(buffer.data(), Chunk, &got), c.expected) << c.what << ": and stays one";
            EXPECT_EQ(got, 0u) << c.what;
        }
    }
}

TEST_F(StreamProxyTest, CopyToFailsOnAStreamThatEndsBeforeItsDescribedSize) {
    XfrDoubleFault ends = fault(XfrCallRead);
    ends.endsEarly = 1;
    // Falls in the second chunk: the first 262144 bytes are copied, then 37857 more are read
    // before the fault. Those are not written, and neither total counts them.
    ends.endOffset = 300001;
    xfr().addFault(ends);
    auto proxy = proxyOf(0, L"big.bin", FileSize);
    ComPtr<IStream> destination = adoptComPtr(SHCreateMemStream(nullptr, 0));
    ULARGE_INTEGER cb, read, written;
    // More than the file holds, so the copy is ended by the stream and not by the limit.
    cb.QuadPart = FileSize * 2;
    TraceSink sink;
    EXPECT_EQ(proxy->CopyTo(destination.Get(), cb, &read, &written), STG_E_READFAULT);
    EXPECT_EQ(read.QuadPart, StreamProxy::CopyChunkSize) << "the chunk that failed is not handed on";
    EXPECT_EQ(written.QuadPart, StreamProxy::CopyChunkSize);
    const auto stopped = sink.find(TraceFileId::StreamProxy, 17);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].u32(3), static_cast<uint32_t>(STG_E_READFAULT));
    STATSTG st{};
    ASSERT_EQ(proxy->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, FileSize) << "the size still comes from the descriptor";
    EXPECT_TRUE(xfr().callsOf(XfrCallStat).empty());
}

TEST_F(StreamProxyTest, SeekPassesTheThreeOriginsAndRefusesOthersWithoutARequest) {
    auto proxy = proxyOf(0, L"big.bin", FileSize);
    ULARGE_INTEGER position{};
    LARGE_INTEGER move{};
    // The steps lead from 0 to 100, then by another 100 to 200, then to 10 bytes before the end.
    // The last seek passes no place for the position, so the read below has to prove where it
    // landed.
    move.QuadPart = 100;
    EXPECT_EQ(proxy->Seek(move, STREAM_SEEK_SET, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 100u);
    EXPECT_EQ(proxy->Seek(move, STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 200u);
    move.QuadPart = -10;
    EXPECT_EQ(proxy->Seek(move, STREAM_SEEK_END, nullptr), S_OK);
    uint8_t buffer[10];
    ULONG got = 0;
    ASSERT_EQ(proxy->Read(buffer, 10, &got), S_OK);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), generated(0, FileSize - 10, 10));
    const size_t seeks = xfr().callsOf(XfrCallSeek).size();
    EXPECT_EQ(seeks, 3u);
    // 3 is the first value after STREAM_SEEK_END. An unknown origin is refused by the proxy
    // itself, so the count of driver seeks stays at 3.
    for (DWORD origin : {3u, 0x103u, 0xFFFFFFFFu}) {
        // A mark that the refused seek must leave as it is.
        position.QuadPart = 777;
        TraceSink sink;
        EXPECT_EQ(proxy->Seek(move, origin, &position), STG_E_INVALIDFUNCTION) << origin;
        EXPECT_EQ(position.QuadPart, 777u) << origin << ": no position for a seek that did not happen";
        const auto exit = sink.find(TraceFileId::StreamProxy, 20);
        ASSERT_EQ(exit.size(), 1u) << origin;
        EXPECT_EQ(exit[0].u32(1), static_cast<uint32_t>(STG_E_INVALIDFUNCTION));
    }
    EXPECT_EQ(xfr().callsOf(XfrCallSeek).size(), seeks);
}

TEST_F(StreamProxyTest, StatAnswersFromTheDescriptorWhenItHasASize) {
    const uint64_t stream = DataTransferBridge::createStream(Object, 0, 0);
    FILEDESCRIPTORW d = fileDescriptor(L"sub\\big.bin", 0);
    // The size is 1 * 2^32 + 5, so a Stat that dropped the high half would report 5 bytes.
    d.nFileSizeHigh = 1;
    d.nFileSizeLow = 5;
    auto proxy = makeComObject<StreamProxy>(stream, 0, &d, false);
    STATSTG st;
    // Filled with junk, so that a field Stat forgets to set cannot pass for zero.
    std::memset(&st, 0xCC, sizeof st);
    ASSERT_EQ(proxy->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.HighPart, 1u);
    EXPECT_EQ(st.cbSize.LowPart, 5u);
    EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STREAM));
    EXPECT_EQ(st.pwcsName, nullptr);
    EXPECT_EQ(st.grfMode, 0u);
    ASSERT_EQ(proxy->Stat(&st, STATFLAG_DEFAULT), S_OK);
    ASSERT_NE(st.pwcsName, nullptr);
    // Just the last part of the descriptor's path "sub\\big.bin" is reported as the name.
    EXPECT_STREQ(st.pwcsName, L"big.bin");
    // The name is allocated for the caller, who has to free it with the COM allocator.
    CoTaskMemFree(st.pwcsName);
    EXPECT_TRUE(xfr().callsOf(XfrCallStat).empty());
    EXPECT_EQ(proxy->Stat(nullptr, STATFLAG_NONAME), E_INVALIDARG);
}

// A described size of zero is not taken as an answer. The server is asked, and asked again on the
// next call, because the result is not kept: two calls make two requests.
TEST_F(StreamProxyTest, StatAsksTheServerEachTimeWhenTheDescriptorSaysZero) {
    auto proxy = proxyOf(0, L"big.bin", 0);
    STATSTG st{};
    ASSERT_EQ(proxy->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, FileSize);
    EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STREAM));
    ASSERT_EQ(proxy->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(xfr().callsOf(XfrCallStat).size(), 2u);
    xfr().addFault(hrFault(XfrCallStat, E_ACCESSDENIED));
    // An address that must never be freed. Stat has to replace it by null even when it fails,
    // since a caller may free the name without looking at the result.
    st.pwcsName = reinterpret_cast<LPOLESTR>(1);
    EXPECT_EQ(proxy->Stat(&st, STATFLAG_DEFAULT), E_ACCESSDENIED);
    EXPECT_EQ(st.pwcsName, nullptr) << "no name to free after a failure";
}

TEST_F(StreamProxyTest, CopyToWritesAtTheDestinationsPositionInChunks) {
    auto proxy = proxyOf(0, L"big.bin", FileSize);
    ComPtr<IStream> destination = adoptComPtr(SHCreateMemStream(nullptr, 0));
    const char head[] = "0123456789";
    // Moves the destination's position to 10, so a copy that started at 0 would overwrite these
    // bytes.
    ASSERT_EQ(destination->Write(head, 10, nullptr), S_OK);
    ULARGE_INTEGER cb, read, written;
    cb.QuadPart = FileSize * 2;
    ASSERT_EQ(proxy->CopyTo(destination.Get(), cb, &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, FileSize);
    EXPECT_EQ(written.QuadPart, FileSize);
    std::vector<uint32_t> asked;
    for (const XfrDoubleCall& c : xfr().callsOf(XfrCallRead))
        asked.push_back(static_cast<uint32_t>(c.arg[1]));
    // Two full chunks of 262144 bytes and 90112 more make up the 614400 of the file; the two zeros
    // come after its last byte.
    EXPECT_EQ(asked, (std::vector<uint32_t>{0x40000, 0x40000, 88 * 1024, 0, 0}));

    STATSTG st{};
    ASSERT_EQ(destination->Stat(&st, STATFLAG_NONAME), S_OK);
    ASSERT_EQ(st.cbSize.QuadPart, 10 + FileSize);
    LARGE_INTEGER zero{};
    ASSERT_EQ(destination->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    std::vector<uint8_t> all(10 + FileSize);
    ULONG got = 0;
    ASSERT_EQ(destination->Read(all.data(), static_cast<ULONG>(all.size()), &got), S_OK);
    EXPECT_EQ(std::memcmp(all.data(), head, 10), 0) << "what stood before the position stays";
    EXPECT_TRUE(std::vector<uint8_t>(all.begin() + 10, all.end()) == generated(0, 0, FileSize));

    // A limit of 0 must end the copy before the first request, with both totals set to 0.
    cb.QuadPart = 0;
    const size_t reads = xfr().callsOf(XfrCallRead).size();
    ULARGE_INTEGER before{}, after{};
    // A move by 0 from the current position reports the position without changing it.
    ASSERT_EQ(destination->Seek(zero, STREAM_SEEK_CUR, &before), S_OK);
    EXPECT_EQ(proxy->CopyTo(destination.Get(), cb, &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, 0u);
    EXPECT_EQ(written.QuadPart, 0u);
    EXPECT_EQ(xfr().callsOf(XfrCallRead).size(), reads) << "nothing read";
    ASSERT_EQ(destination->Seek(zero, STREAM_SEEK_CUR, &after), S_OK);
    EXPECT_EQ(after.QuadPart, before.QuadPart) << "the destination is not moved";
    EXPECT_EQ(proxy->CopyTo(nullptr, cb, nullptr, nullptr), E_INVALIDARG);
}

// A destination that takes at most `limit` bytes per write.
class ShortWriteStream final : public StreamStubs<ComObject<IStream>> {
public:
    explicit ShortWriteStream(ULONG limit) : limit(limit) {}
    // Answers S_OK even when it took less than it was given; the shortfall shows in the count
    // alone, which is what CopyTo has to check.
    STDMETHODIMP Write(const void*, ULONG cb, ULONG* written) override {
        *written = cb < limit ? cb : limit;
        total += *written;
        return S_OK;
    }
    ULONG limit;
    uint64_t total = 0;
};

TEST_F(StreamProxyTest, CopyToReportsAShortWriteAsMediumFull) {
    auto proxy = proxyOf(0, L"big.bin", FileSize);
    auto destination = makeComObject<ShortWriteStream>(1000);
    ULARGE_INTEGER cb, read, written;
    cb.QuadPart = FileSize;
    // One chunk of 0x40000 bytes is read and 1000 of them are taken. The copy stops there: going
    // on would leave a gap in the destination. The totals tell the caller how far each side came.
    EXPECT_EQ(proxy->CopyTo(destination.Get(), cb, &read, &written), STG_E_MEDIUMFULL);
    EXPECT_EQ(read.QuadPart, 0x40000u);
    EXPECT_EQ(written.QuadPart, 1000u);
}

TEST_F(StreamProxyTest, TheLastReleaseClosesTheRemoteStreamOnce) {
    auto proxy = proxyOf(0, L"big.bin", FileSize);
    StreamProxy* raw = proxy.Get();
    EXPECT_TRUE(proxyActiveStreams().isActiveStream(raw));
    // This second reference keeps the object alive through the Reset below, so the test can watch
    // the final Release by itself.
    raw->AddRef();
    proxy.Reset();
    EXPECT_EQ(closes(), 0u) << "a reference is still held";
    EXPECT_EQ(raw->Release(), 0u);
    EXPECT_EQ(closes(), 1u);
    // The object is gone by now; the pointer serves as an address to look up and must not be used
    // otherwise.
    EXPECT_FALSE(proxyActiveStreams().isActiveStream(raw));
    EXPECT_EQ(xfr().openStreamCount(), 0u);
}

TEST_F(StreamProxyTest, TheLastReleaseClosesTheRemoteStreamBeforeTheProxyGoes) {
    auto proxy = proxyOf(2, L"tiny.txt", 5);
    // Opened after the proxy was made, so that the records cover its release alone.
    TraceSink sink;
    proxy.Reset();
    const auto records = sink.records();
    // Gives the index of the first matching record. A missing one is reported as a failure and
    // answered with the number of records, so the comparisons below still run on valid numbers.
    auto at = [&](const TraceGuid& file, uint16_t number) {
        for (size_t i = 0; i < records.size(); ++i) {
            if (records[i].file == file && records[i].number == number) return i;
        }
        ADD_FAILURE() << "message " << number << " not sent";
        return records.size();
    };
    const size_t closing = at(TraceFileId::DataTransferBridge, 36);
    const size_t destroyed = at(TraceFileId::StreamProxy, 11);
    const size_t unregistered = at(TraceFileId::ActiveStreams, 12);
    // The close needs the proxy's stream while the object still exists, so it must be sent ahead
    // of the destructor. The proxy leaves the list of active streams last.
    EXPECT_LT(closing, destroyed) << "the close goes out before the proxy is destroyed";
    EXPECT_LT(destroyed, unregistered);
    EXPECT_EQ(closes(), 1u);
}

TEST_F(StreamProxyTest, CopyToHandsOnZerosForBytesTheDriverReportedButDidNotWrite) {
    auto proxy = proxyOf(2, L"tiny.txt", 5);
    XfrDoubleFault unwritten = fault(XfrCallRead);
    // The driver claims 5 bytes but leaves the buffer untouched. Unless CopyTo clears its chunk
    // first, whatever the heap last kept there would go out to the destination.
    unwritten.unwritten = 1;
    xfr().addFault(unwritten);
    // A block of the copy's chunk size, full of something else and freed: the heap hands it out again.
    {
        std::unique_ptr<uint8_t[]> used(new uint8_t[StreamProxy::CopyChunkSize]);
        std::memset(used.get(), 0xAB, StreamProxy::CopyChunkSize);
        // Tells the compiler that the block's contents are used; otherwise it could drop the fill,
        // and the allocation with it, because nothing reads them.
        asm volatile("" : : "r"(used.get()) : "memory");
    }
    ComPtr<IStream> destination = adoptComPtr(SHCreateMemStream(nullptr, 0));
    ULARGE_INTEGER cb, read, written;
    cb.QuadPart = 5;
    ASSERT_EQ(proxy->CopyTo(destination.Get(), cb, &read, &written), S_OK);
    ASSERT_EQ(written.QuadPart, 5u);
    LARGE_INTEGER zero{};
    ASSERT_EQ(destination->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    // Filled with ones, so that the zeros checked below must have come from the stream.
    uint8_t copied[5] = {1, 1, 1, 1, 1};
    ULONG got = 0;
    ASSERT_EQ(destination->Read(copied, 5, &got), S_OK);
    EXPECT_EQ(std::vector<uint8_t>(copied, copied + 5), std::vector<uint8_t>(5, 0));
}

TEST_F(StreamProxyTest, EachTraceSiteHasItsFlagLevelNameAndArgumentSizes) {
    // Gives an action that makes a new proxy, uses it and releases it when the action ends. One
    // run therefore passes the construction, the use and the destruction, and each row can look
    // for its own message in it.
    auto withProxy = [this](uint32_t index, uint64_t descriptorSize, void (*use)(StreamProxy*)) {
        return [this, index, descriptorSize, use] {
            auto proxy = proxyOf(index, L"tiny.txt", descriptorSize);
            use(proxy.Get());
        };
    };
    auto read = [](StreamProxy* p) {
        uint8_t buffer[8];
        p->Read(buffer, sizeof buffer, nullptr);
    };
    auto readNull = [](StreamProxy* p) { p->Read(nullptr, 8, nullptr); };
    // Asks for 100 bytes of a file of 5, so one run reaches the entry, the end of the file and the
    // exit of CopyTo.
    auto copyAll = [](StreamProxy* p) {
        ComPtr<IStream> destination = adoptComPtr(SHCreateMemStream(nullptr, 0));
        ULARGE_INTEGER cb;
        cb.QuadPart = 100;
        p->CopyTo(destination.Get(), cb, nullptr, nullptr);
    };
    // The destination takes 1 of the 5 bytes read, which leads to the trace of a short write.
    auto copyShort = [](StreamProxy* p) {
        auto destination = makeComObject<ShortWriteStream>(1);
        ULARGE_INTEGER cb;
        cb.QuadPart = 100;
        p->CopyTo(destination.Get(), cb, nullptr, nullptr);
    };
    auto seek = [](StreamProxy* p) {
        LARGE_INTEGER move;
        move.QuadPart = 2;
        p->Seek(move, STREAM_SEEK_SET, nullptr);
    };
    auto stat = [](StreamProxy* p) {
        STATSTG st{};
        p->Stat(&st, STATFLAG_NONAME);
    };
    auto statNull = [](StreamProxy* p) { p->Stat(nullptr, STATFLAG_NONAME); };
    auto nothing = [](StreamProxy*) {};
    const TraceGuid file = TraceFileId::StreamProxy;
    // The columns are those of a TraceSite: label, file, number, flag, level, function, argument
    // count, action and one letter per argument. The plus turns a lambda without captures into the
    // function pointer withProxy() takes. The last row describes a size of 0, since Stat asks the
    // server just then.
    const TraceSite sites[] = {
        {"construction", file, 10, KVT_ENTRYEXIT, 12, "StreamProxy", 2, withProxy(2, 5, +nothing), "sw"},
        {"destruction", file, 11, KVT_ENTRYEXIT, 12, "~StreamProxy", 2, withProxy(2, 5, +nothing), "sw"},
        {"Read entry", file, 12, KVT_ENTRYEXIT, 12, "Read", 2, withProxy(2, 5, +read), "su"},
        {"Read null buffer", file, 13, KVT_ERROR, 9, "Read", 1, withProxy(2, 5, +readNull), "s"},
        {"Read exit", file, 14, KVT_ENTRYEXIT, 12, "Read", 4, withProxy(2, 5, +read), "suuu"},
        {"CopyTo entry", file, 15, KVT_ENTRYEXIT, 12, "CopyTo", 2, withProxy(2, 5, +copyAll), "sq"},
        {"CopyTo short write", file, 16, KVT_ERROR, 9, "CopyTo", 5, withProxy(2, 5, +copyShort), "squuu"},
        {"CopyTo end of file", file, 17, KVT_ERROR, 9, "CopyTo", 4, withProxy(2, 5, +copyAll), "squu"},
        {"CopyTo exit", file, 18, KVT_ENTRYEXIT, 12, "CopyTo", 2, withProxy(2, 5, +copyAll), "sq"},
        {"Seek entry", file, 19, KVT_ENTRYEXIT, 12, "Seek", 3, withProxy(2, 5, +seek), "suq"},
        {"Seek exit", file, 20, KVT_ENTRYEXIT, 12, "Seek", 3, withProxy(2, 5, +seek), "suq"},
        {"Stat entry", file, 21, KVT_ENTRYEXIT, 12, "Stat", 3, withProxy(2, 5, +stat), "squ"},
        {"Stat null", file, 22, KVT_ERROR, 9, "Stat", 1, withProxy(2, 5, +statNull), "s"},
        {"Stat asked the server", file, 23, KVT_ENTRYEXIT, 12, "Stat", 3, withProxy(2, 0, +stat), "swu"},
    };
    for (const TraceSite& site : sites)
        expectTraceSite(site);
}

TEST_F(StreamProxyTest, ClosingAtChannelCloseKeepsTheObjectsOfTheirHolders) {
    auto held = proxyOf(0, L"big.bin", FileSize);
    auto other = proxyOf(2, L"tiny.txt", 5);
    // Closes the remote streams of the living proxies but leaves the objects alone, since their
    // holders still have references and may go on calling them.
    StreamProxy::closeRemoteStreams();
    EXPECT_EQ(closes(), 2u);
    EXPECT_EQ(xfr().openStreamCount(), 0u);
    EXPECT_FALSE(proxyActiveStreams().isActiveStream(held.Get()));
    uint8_t buffer[8];
    ULONG got = 0;
    TraceSink sink;
    // A proxy whose stream was closed has to fail. S_OK with no bytes would look like a complete
    // file to the holder.
    EXPECT_EQ(held->Read(buffer, sizeof buffer, &got), E_FAIL)
        << "no success with 0 bytes: not an end of file";
    const auto exit = sink.find(TraceFileId::StreamProxy, 14);
    ASSERT_EQ(exit.size(), 1u) << "the failed read traces its exit";
    EXPECT_EQ(exit[0].u32(3), static_cast<uint32_t>(E_FAIL));
    // The proxies must remember that their streams are closed, or these releases would raise the
    // count from 2 to 4.
    held.Reset();
    other.Reset();
    EXPECT_EQ(closes(), 2u) << "the final releases close nothing twice";
}

TEST_F(StreamProxyTest, AnswersOnlyItsStreamInterfaces) {
    auto proxy = proxyOf(2, L"tiny.txt", 5);
    // Not null at the start, because COM requires a refused QueryInterface to clear the pointer.
    // The clone below is checked in the same way.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(proxy->QueryInterface(IID_IStorage, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    ComPtr<ISequentialStream> sequential;
    EXPECT_EQ(proxy.As(&sequential), S_OK);
    ULONG ignored = 0;
    // The stream is read-only: writing and cloning are refused outright.
    EXPECT_EQ(proxy->Write("x", 1, &ignored), E_NOTIMPL);
    IStream* clone = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(proxy->Clone(&clone), E_NOTIMPL);
    EXPECT_EQ(clone, nullptr);
}

} // namespace
