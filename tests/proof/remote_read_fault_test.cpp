// Faults while a local application reads a remote file of a real drag out of the session, through the real
// vdtow.dll, as a table of (moment, fault, outcome): the server starts a drag, the module's own DoDragDrop
// drops it into the suite's drop sink in another process, and the sink reads each file through the
// module's stream proxy. In the middle of the second file (its third read, held in the VDXFR.dll double
// until the fault is in place) the engine closes the channel or reports the disconnect and the double fails
// every call from then on; or the double's reads fail with a call status, answer an error, report more
// bytes than they copied, or find their stream handle stale; or the channel closes while the read is still
// held. Every time the sink's next read fails (the file is never reported complete), the drag ends, no
// remote stream or descriptor buffer of the double is left, and the next drag (in a new session when the
// old one went) brings every file whole. Each row runs in a process of its own, 5 times (1,000 with
// VDTOW_LONG_RUNS).
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "doubles/vdxfr/XfrDoubleClient.h"
#include "host/DesktopInput.h"
#include "host/DropSink.h"
#include "host/RelayedDrag.h"
#include "host/Sha256.h"
#include "proof/DllSession.h"
#include "proof/Repetitions.h"

namespace proof {
namespace {

enum class Fault {
    Close,             // the engine closes the channel; the double fails every call from then on
    Disconnect,        // set-information class 6; the double fails every call from then on
    CallStatus,        // XFR_Read's call fails from then on
    ErrorHresult,      // XFR_Read answers E_UNEXPECTED from then on
    OverReport,        // the next XFR_Read reports one byte more than it copied
    StaleHandle,       // the double forgets the stream under the proxy
    StallWhileClosing, // the channel closes while the read is held in the double
};

struct ReadRow {
    const char* name;
    Fault fault;
};

void PrintTo(const ReadRow& row, std::ostream* out) {
    *out << row.name;
}

constexpr uint64_t kRemoteObject = 0x0000'00C0'FFEE'0012ull;
struct RemoteFile {
    const wchar_t* name;
    uint64_t size;
};
// The sink's reads of 64 KiB take three of the double's reads for the first file (a whole one, a short one
// and one that gives nothing); the sixth is the third of the second file.
const RemoteFile kFiles[] = {{L"alpha.txt", 100000}, {L"beta.bin", 300000}};
constexpr uint32_t kReadsBeforeTheFault = 5;

bool sessionGoes(Fault f) {
    return f == Fault::Close || f == Fault::Disconnect || f == Fault::StallWhileClosing;
}

XfrDoubleFault readFault() {
    XfrDoubleFault f{};
    f.call = XfrCallRead;
    return f;
}

// What the sink reported for file `index`: the last read's result and the bytes it read.
struct FileOutcome {
    bool reported = false;
    HRESULT last = E_PENDING;
    unsigned long long bytes = 0;
};

FileOutcome outcomeOf(const std::string& report, uint32_t index) {
    FileOutcome outcome;
    const std::string key = "file " + std::to_string(index) + " read ";
    const size_t at = report.find(key);
    unsigned hr = 0;
    if (at != std::string::npos &&
        std::sscanf(report.c_str() + at + key.size(), "%x %llu", &hr, &outcome.bytes) == 2) {
        outcome.reported = true;
        outcome.last = static_cast<HRESULT>(hr);
    }
    return outcome;
}

// Waits for a state of another thread's window, which raises no event of its own.
template <class Done> bool pollUntil(Done done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class RemoteReadFault : public ::testing::TestWithParam<ReadRow> {
protected:
    void SetUp() override {
        child = runInOwnProcess(longRuns() ? 4 * 3600 * 1000 : 3 * 60 * 1000);
        if (child != -1) return;
        ASSERT_NO_FATAL_FAILURE(DllSession::get().ensure());
    }

    static DllSession& session() { return DllSession::get(); }
    static host::ServerPeer& peer() { return session().peer(); }
    static XfrDouble& xfr() { return XfrDouble::get(); }

    static void serveFiles() {
        xfr().reset();
        std::vector<XfrDoubleFile> files;
        for (const RemoteFile& f : kFiles)
            files.push_back({f.name, f.size, FD_FILESIZE | FD_ATTRIBUTES, FILE_ATTRIBUTE_NORMAL});
        xfr().setFiles(files);
    }

    // The server drags its files out of the session onto the sink; returns once the user let go there.
    void dragOntoTheSink(host::DropSink& sink) {
        ASSERT_TRUE(sink.waitReady(10s)) << "the drop sink did not start";
        peer().setAutoReply(host::kPotentialDrag,
                            [this](const host::PeerMessage&) -> std::optional<host::Bytes> {
                                return host::encode::dragStart(serverSeq += 2, kRemoteObject, MK_LBUTTON, 10,
                                                               20, DROPEFFECT_COPY, {0xD002, 0xD003});
                            });
        // The drag starts where the cursor is: on the session window, as a drag leaving the session would.
        // The engine reports that the mouse left the session window; the client offers the server a drag.
        host::RelayedDragScript drag;
        drag.proxy = session().sourceProxy();
        drag.start = session().sessionCentre();
        drag.startDrag = [] {
            ASSERT_EQ(session().host().mouseLeave(session().sessionWindow()), host::kStatusSuccess);
        };
        drag.to = sink.centre();
        drag.target = &sink;
        const std::string failed = host::carryRelayedDrag(session().engine(), drag);
        ASSERT_TRUE(peer().waitFor(host::kPotentialDrag, 0ms)) << "no PotentialDrag";
        ASSERT_EQ(failed, "") << sink.describe();
    }

    void inject(Fault fault) {
        const auto failEveryCall = [] {
            for (uint32_t kind : {XfrCallGetData, XfrCallOpenStream, XfrCallRead, XfrCallSeek, XfrCallStat,
                                  XfrCallCloseStream}) {
                XfrDoubleFault f{};
                f.call = kind;
                f.status = 1;
                xfr().addFault(f);
            }
        };
        XfrDoubleFault f = readFault();
        switch (fault) {
        case Fault::Close:
            session().close();
            failEveryCall();
            break;
        case Fault::Disconnect:
            session().disconnect();
            failEveryCall();
            break;
        case Fault::CallStatus:
            f.status = 1;
            xfr().addFault(f);
            break;
        case Fault::ErrorHresult:
            f.replaceHr = 1;
            f.hr = E_UNEXPECTED;
            xfr().addFault(f);
            break;
        case Fault::OverReport:
            f.overReport = 1;
            f.times = 1;
            xfr().addFault(f);
            break;
        case Fault::StaleHandle: {
            using CloseStream = uint32_t (*)(uint8_t, uint64_t);
            const auto closeStream = reinterpret_cast<CloseStream>(
                reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"VDXFR.dll"), "XFR_CloseStream")));
            ASSERT_NE(closeStream, nullptr);
            const auto opened = xfr().callsOf(XfrCallOpenStream);
            ASSERT_EQ(opened.size(), 2u);
            EXPECT_EQ(closeStream(1, opened.back().stream), 0u);
            break;
        }
        case Fault::StallWhileClosing: {
            const auto begin = std::chrono::steady_clock::now();
            session().close();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
            EXPECT_LT(ms, 1000) << "the close waited for the stalled read";
            EXPECT_TRUE(xfr().waitStalled(1, 0)) << "the read was no longer held when the close returned";
            break;
        }
        }
    }

    // One drag that the row's fault interrupts; returns the time from the fault to the end of the drag.
    double faultedDrag(const ReadRow& row) {
        serveFiles();
        XfrDoubleFault stall = readFault();
        stall.skip = kReadsBeforeTheFault;
        stall.times = 1;
        stall.stall = 1;
        xfr().addFault(stall);
        host::DropSink sink(L"fault", 200, 500);
        peer().clearReceived();
        [&] { ASSERT_NO_FATAL_FAILURE(dragOntoTheSink(sink)); }();
        if (HasFailure()) return 0;
        EXPECT_TRUE(xfr().waitStalled(1, 20000)) << "the sink's reads never reached the fault's moment\n"
                                                 << sink.describe();
        const auto faulted = std::chrono::steady_clock::now();
        inject(row.fault);
        xfr().release();
        // The module's DoDragDrop has returned once its source-proxy window is hidden again.
        EXPECT_TRUE(pollUntil([] { return !IsWindowVisible(session().sourceProxy()); }, 10s))
            << "the drag does not end";
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - faulted).count();
        EXPECT_EQ(sink.waitExit(10s), 0) << sink.describe();
        const std::string report = sink.report();
        const FileOutcome first = outcomeOf(report, 0);
        EXPECT_EQ(first.last, S_OK) << report;
        EXPECT_EQ(first.bytes, kFiles[0].size) << report;
        const FileOutcome second = outcomeOf(report, 1);
        EXPECT_TRUE(second.reported) << report;
        EXPECT_TRUE(FAILED(second.last)) << "a clean end of file after " << second.bytes << " bytes\n"
                                         << report;
        EXPECT_LT(second.bytes, kFiles[1].size) << report;
        if (!sessionGoes(row.fault)) {
            EXPECT_TRUE(peer().waitFor(host::kDragComplete, 5s)) << "the drag's end was not reported";
        }
        // Nothing of the drag is left in the driver: its last release may still be on its way from the sink.
        xfr().clearFaults();
        EXPECT_TRUE(
            pollUntil([] { return xfr().openStreamCount() == 0 && xfr().outstandingBuffers() == 0; }, 5s))
            << "remote streams open " << xfr().openStreamCount() << ", descriptor buffers "
            << xfr().outstandingBuffers();
        EXPECT_EQ(xfr().badFrees(), 0u);
        host::removeTree(sink.folder());
        return ms;
    }

    // A whole drag, in a new session when the fault took the old one: every file arrives byte-identical.
    void cleanDrag() {
        serveFiles();
        host::DropSink sink(L"clean", 200, 500);
        peer().clearReceived();
        ASSERT_NO_FATAL_FAILURE(dragOntoTheSink(sink));
        ASSERT_EQ(sink.waitExit(30s), 0) << sink.describe();
        EXPECT_TRUE(peer().waitFor(host::kDragComplete, 5s)) << "the drag's end was not reported";
        const std::string report = sink.report();
        for (uint32_t i = 0; i < 2; ++i) {
            const FileOutcome outcome = outcomeOf(report, i);
            EXPECT_EQ(outcome.last, S_OK) << report;
            EXPECT_EQ(outcome.bytes, kFiles[i].size) << report;
            const std::wstring path = sink.folder() + L"\\" + kFiles[i].name;
            EXPECT_EQ(host::sha256OfFile(path), host::sha256OfGenerated(i, kFiles[i].size)) << report;
        }
        EXPECT_TRUE(
            pollUntil([] { return xfr().openStreamCount() == 0 && xfr().outstandingBuffers() == 0; }, 5s));
        host::removeTree(sink.folder());
    }

    int child = -1;
    uint32_t serverSeq = 5000;
};

TEST_P(RemoteReadFault, TheReadFailsTheDragEndsAndTheNextDragBringsTheFilesWhole) {
    if (child != -1) {
        EXPECT_EQ(child, 0) << "the row's process failed";
        return;
    }
    const ReadRow row = GetParam();
    const int times = repetitions();
    int passed = 0;
    double totalMs = 0;
    for (int i = 0; i < times && !HasFailure(); ++i) {
        SCOPED_TRACE(std::string(row.name) + ", repetition " + std::to_string(i));
        totalMs += faultedDrag(row);
        if (HasFailure()) break;
        ASSERT_NO_FATAL_FAILURE(session().renew());
        ASSERT_NO_FATAL_FAILURE(cleanDrag());
        if (!HasFailure()) ++passed;
    }
    std::printf("dll-fault: remote read, %s: %d of %d repetitions passed, %.0f ms from the fault to the "
                "module's DoDragDrop returning\n",
                row.name, passed, times, passed > 0 ? totalMs / passed : 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RemoteReadFault,
    ::testing::Values(ReadRow{"close in the second file", Fault::Close},
                      ReadRow{"disconnect in the second file", Fault::Disconnect},
                      ReadRow{"read call status fails in the second file", Fault::CallStatus},
                      ReadRow{"read answers an error in the second file", Fault::ErrorHresult},
                      ReadRow{"more reported than copied in the second file", Fault::OverReport},
                      ReadRow{"stale stream handle in the second file", Fault::StaleHandle},
                      ReadRow{"read stalled while the channel closes", Fault::StallWhileClosing}),
    [](const ::testing::TestParamInfo<ReadRow>& info) { return testName(info.param.name); });

} // namespace
} // namespace proof
