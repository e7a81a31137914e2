// Faults while a local application reads a remote file through the stream proxy, as a table of (moment,
// fault, outcome): the session goes away (the engine closes the channel or reports the disconnect, and
// the VDXFR.dll double fails every call from then on), or the driver fails a read, answers it with an
// error, reads short, reports more than it copied, stalls, or the stream handle goes stale under the
// proxy. A read that cannot go on fails: no fault turns into a clean end of file, so no truncated file
// can pass for a whole one; short reads still give the whole file. Afterwards no proxy stays registered
// and no remote stream stays open, and after a lost session a new handshake reads the file whole again.
//
// The remote data object and its proxies are the module's own, called as a local drop target calls them;
// the application reads on a thread of its own while the fault comes. Each case runs 200 times, 1,000 with
// VDTOW_LONG_RUNS.
#include <gtest/gtest.h>

#include <windows.h>

#include <ole2.h>
#include <shlobj.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "client/ClientCensus.h"
#include "client/ClientSession.h"
#include "client/ConfigClient.h"
#include "client/DataFormats.h"
#include "client/data/DataObjectProxyBase.h"
#include "client/data/XfrApi.h"
#include "doubles/vdxfr/XfrContent.h"
#include "doubles/vdxfr/XfrDoubleClient.h"
#include "support/JoinOnExit.h"
#include "support/LongRuns.h"

namespace client_tests {
namespace {

constexpr uint64_t kObject = 0x00C0FFEE00000042ull;
constexpr ULONG kChunk = 64 * 1024;
constexpr uint64_t kFileSize = 64 * kChunk + 123; // 64 whole reads and a short one
constexpr uint32_t kStallMs = 150;

int repetitions() {
    return longRuns() ? 1000 : 200;
}

enum class Fault {
    None,
    CloseChannel,  // the engine closes the channel; the double fails every call from then on
    Disconnect,    // set-information class 6; the double fails every call from then on
    ReadStatus,    // XFR_Read's call fails
    ReadHresult,   // XFR_Read answers E_UNEXPECTED
    ShortReads,    // XFR_Read gives at most 1000 bytes a call
    OverReport,    // XFR_Read reports one byte more than it copied
    StaleHandle,   // the driver forgets the stream
    StallAndClose, // XFR_Read takes half a second, and the channel closes meanwhile
};

struct ReadCase {
    const char* name;
    uint32_t afterReads; // the reads of the application that pass before the fault
    Fault fault;
    bool whole; // the application still gets the whole file
};

void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

// What the application read: the bytes are compared as they arrive.
struct ReadLog {
    uint64_t bytes = 0;
    HRESULT last = E_PENDING;
    bool identical = true;
};

class ProxyReadFaultTest : public ClientSessionTest, public ::testing::WithParamInterface<ReadCase> {
protected:
    void SetUp() override {
        ClientSessionTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(session().ensureAllFeatures());
        ConfigClient::GetInstance()->setSupportedFormats({0xD002, 0xD003, 15});
        xfr().reset();
        xfr().setRecording(true);
    }
    void TearDown() override {
        xfr().reset();
        session().close();
        session().ensureOpen();
        session().handshake();
        ClientSessionTest::TearDown();
    }

    static XfrDouble& xfr() { return XfrDouble::get(); }

    static XfrDoubleFault failEveryCall(uint32_t kind) {
        XfrDoubleFault f{};
        f.call = kind;
        f.status = 1;
        return f;
    }

    // The contents stream of the remote file, as a drop target gets it: the descriptor first.
    static ComPtr<IStream> openContents(IDataObject* data) {
        FORMATETC f{};
        getFormatEtcFromDataFormat(DataFormatFileGroupDescriptor, &f);
        STGMEDIUM medium{};
        if (FAILED(data->GetData(&f, &medium))) return nullptr;
        ReleaseStgMedium(&medium);
        getFormatEtcFromDataFormat(DataFormatFileContents, &f);
        f.lindex = 0;
        f.tymed = TYMED_ISTREAM;
        if (FAILED(data->GetData(&f, &medium)) || medium.tymed != TYMED_ISTREAM) return nullptr;
        return adoptComPtr(medium.pstm);
    }

    void injectFault(const ReadCase& c) {
        switch (c.fault) {
        case Fault::CloseChannel:
        case Fault::Disconnect:
            if (c.fault == Fault::CloseChannel) {
                session().close();
            } else {
                EXPECT_EQ(session().host().disconnect(), host::kStatusSuccess);
            }
            for (uint32_t kind : {XfrCallGetData, XfrCallOpenStream, XfrCallRead, XfrCallSeek, XfrCallStat,
                                  XfrCallCloseStream})
                xfr().addFault(failEveryCall(kind));
            break;
        case Fault::StaleHandle: {
            const auto opened = xfr().callsOf(XfrCallOpenStream);
            ASSERT_FALSE(opened.empty());
            EXPECT_EQ(XFR_CloseStream(XfrClientId, opened.back().stream), 0u);
            break;
        }
        case Fault::StallAndClose: {
            const auto begin = std::chrono::steady_clock::now();
            session().close();
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - begin);
            EXPECT_LT(took.count(), kStallMs) << "the close waited for the stalled read";
            break;
        }
        default:
            break; // scripted before the reads
        }
    }

    void scriptBeforeReads(const ReadCase& c) {
        XfrDoubleFault f{};
        f.call = XfrCallRead;
        f.skip = c.afterReads;
        switch (c.fault) {
        case Fault::ReadStatus:
            f.status = 1;
            break;
        case Fault::ReadHresult:
            f.replaceHr = 1;
            f.hr = E_UNEXPECTED;
            break;
        case Fault::ShortReads:
            f.readCap = 1000;
            break;
        case Fault::OverReport:
            f.overReport = 1;
            f.times = 1;
            break;
        case Fault::StallAndClose:
            f.latencyMs = kStallMs;
            f.times = 1;
            break;
        default:
            return;
        }
        xfr().addFault(f);
    }

    // One read of the file by the application on its own thread, the fault coming after `afterReads`
    // of its reads; returns what it read.
    ReadLog readWithFault(const ReadCase& c) {
        ReadLog log;
        xfr().clearFaults();
        xfr().setFiles({{L"remote report.bin", kFileSize, FD_FILESIZE, FILE_ATTRIBUTE_NORMAL}});
        scriptBeforeReads(c);
        auto data = makeComObject<DataObjectProxyBase>(
            kObject, std::vector<uint32_t>{DataFormatFileGroupDescriptor, DataFormatFileContents});
        ComPtr<IStream> stream = openContents(data.Get());
        EXPECT_TRUE(stream);
        if (!stream) return log;
        std::promise<void> reached, go;
        auto reachedFuture = reached.get_future();
        auto goFuture = go.get_future().share();
        // The proxy's reads are free-threaded: the application reads it from a thread of its own.
        std::thread application([&] {
            std::vector<uint8_t> buffer(kChunk), expected(kChunk);
            // To the end, or until more than the file came.
            for (uint32_t n = 0; log.bytes <= kFileSize; ++n) {
                if (n == c.afterReads) {
                    reached.set_value();
                    goFuture.wait(); // woken by the test once the fault is in place, or at once
                }
                ULONG got = 0;
                log.last = stream->Read(buffer.data(), kChunk, &got);
                if (got > kChunk) got = kChunk;
                xfrcontent::generate(0, log.bytes, expected.data(), got);
                if (std::memcmp(buffer.data(), expected.data(), got) != 0) log.identical = false;
                log.bytes += got;
                if (FAILED(log.last) || got == 0) break;
            }
            if (c.afterReads > 64) reached.set_value();
        });
        JoinOnExit join{application};
        EXPECT_EQ(reachedFuture.wait_for(10s), std::future_status::ready);
        if (c.fault == Fault::StallAndClose) {
            go.set_value(); // the stalled read and the close overlap
            injectFault(c);
        } else {
            injectFault(c);
            go.set_value();
        }
        application.join();
        stream.Reset();
        data.Reset();
        return log;
    }

    // After a disconnect only a new open enables the protocol again: the engine closes and opens the
    // channel before the next session.
    void newSessionIfLost(const ReadCase& c) {
        if (c.fault != Fault::CloseChannel && c.fault != Fault::Disconnect && c.fault != Fault::StallAndClose)
            return;
        session().close();
        session().ensureOpen();
        // The logs of earlier sessions would only make every later look-up longer.
        engine().clearRequests();
        peer().clearReceived();
        ASSERT_NO_FATAL_FAILURE(session().handshake());
        // The client's start-up after the handshake begins the format agreement afresh; the server agrees
        // on the formats again.
        ConfigClient::GetInstance()->setSupportedFormats({0xD002, 0xD003, 15});
    }
};

TEST_P(ProxyReadFaultTest, NoFaultEndsTheFileCleanlyAndNothingStaysOpen) {
    const ReadCase c = GetParam();
    const int times = repetitions();
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < times && !HasFailure(); ++i) {
        SCOPED_TRACE("repetition " + std::to_string(i));
        const ReadLog log = readWithFault(c);
        EXPECT_TRUE(log.identical) << "the bytes handed out are the file's";
        if (c.whole) {
            EXPECT_TRUE(SUCCEEDED(log.last)) << std::hex << log.last;
            EXPECT_EQ(log.bytes, kFileSize);
        } else {
            EXPECT_TRUE(FAILED(log.last)) << "a clean end of file after " << log.bytes << " bytes";
            EXPECT_LT(log.bytes, kFileSize);
            if (c.fault == Fault::ReadHresult) {
                EXPECT_EQ(log.last, E_UNEXPECTED);
            }
        }
        const ClientCensus census = takeClientCensus();
        EXPECT_EQ(census.streamProxies, 0u) << "a proxy stays registered";
        xfr().clearFaults();
        EXPECT_EQ(xfr().openStreamCount(), 0u) << "a remote stream stays open";
        EXPECT_EQ(xfr().outstandingBuffers(), 0u);
        EXPECT_EQ(xfr().badFrees(), 0u);
        ASSERT_NO_FATAL_FAILURE(newSessionIfLost(c));
        if (c.fault == Fault::CloseChannel || c.fault == Fault::Disconnect) {
            // The new session reads the file whole.
            const ReadLog clean = readWithFault(ReadCase{"clean", 1000, Fault::None, true});
            EXPECT_TRUE(clean.identical);
            EXPECT_EQ(clean.bytes, kFileSize);
            EXPECT_EQ(clean.last, S_OK);
        }
        xfr().clearCalls();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("proxy-read-fault: %s: %d reads, %.1f ms each\n", c.name, times, seconds * 1000 / times);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ProxyReadFaultTest,
    ::testing::Values(ReadCase{"close before the first read", 0, Fault::CloseChannel, false},
                      ReadCase{"close in the middle", 30, Fault::CloseChannel, false},
                      ReadCase{"close before the last read", 64, Fault::CloseChannel, false},
                      ReadCase{"disconnect in the middle", 30, Fault::Disconnect, false},
                      ReadCase{"read call fails in the middle", 30, Fault::ReadStatus, false},
                      ReadCase{"read answers an error at the last read", 64, Fault::ReadHresult, false},
                      ReadCase{"short reads from the start", 0, Fault::ShortReads, true},
                      ReadCase{"more reported than copied in the middle", 30, Fault::OverReport, false},
                      ReadCase{"stale handle in the middle", 30, Fault::StaleHandle, false},
                      ReadCase{"stalled read while the channel closes", 30, Fault::StallAndClose, false}),
    [](const ::testing::TestParamInfo<ReadCase>& info) {
        std::string name;
        bool upper = true;
        for (const char* p = info.param.name; *p != '\0'; ++p) {
            if (*p == ' ') {
                upper = true;
                continue;
            }
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
            upper = false;
        }
        return name;
    });

} // namespace
} // namespace client_tests
