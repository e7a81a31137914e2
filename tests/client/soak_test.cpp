// Drag after drag in one process, alternating directions: the module's remote data object dragged by
// DoDragDrop into the suite's sink in another process, and the suite's drag source in another process
// dragging a file group onto the module's drop target, the server pulling every file before it answers
// the drop. After each drag nothing of it stays (no reader, no registered stream, no stream proxy, no
// remote stream open, no descriptor buffer); the process's handles, threads and private bytes are printed
// at the start, after the warm-up and at the end, and their growth after the warm-up is bounded.
// 100 drags, 1,000 with VDTOW_LONG_RUNS.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/ClientCensus.h"
#include "client/ClientSession.h"
#include "client/LocalDropTarget.h"
#include "client/ServerReads.h"
#include "doubles/local/LocalDataObject.h"
#include "doubles/local/SuiteFileGroup.h"
#include "doubles/vdxfr/XfrDoubleClient.h"
#include "host/DragSource.h"
#include "host/KeptProcessIds.h"
#include "host/ProcessUsage.h"
#include "remote/RemoteDrag.h"
#include "support/JoinOnExit.h"
#include "support/LongRuns.h"

namespace client_tests {
namespace {

int drags() {
    return longRuns() ? 1000 : 100;
}

using Usage = host::ProcessUsage;

// Of the process's handles, those it holds to keep ended programs' ids are left out.
Usage usage() {
    Usage u = host::processUsage();
    u.handles -= std::min(u.handles, host::keptProcessIds());
    return u;
}

void print(const char* when, int done, const Usage& u) {
    std::printf("soak: %s, %d drags: %lu handles (and %lu of ended programs kept), %lu threads, %.1f MiB "
                "private\n",
                when, done, static_cast<unsigned long>(u.handles),
                static_cast<unsigned long>(host::keptProcessIds()), static_cast<unsigned long>(u.threads),
                u.privateBytes / 1048576.0);
}

class SoakTest : public ClientSessionTest {
protected:
    void SetUp() override {
        ClientSessionTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(agreeOnEveryFormat());
        target = &LocalDropTarget::get();
        answerDragStartsWithCopy();
        xfr().reset();
        xfr().setRecording(false);
        xfr().setFiles({{L"soak", 0, FD_ATTRIBUTES, FILE_ATTRIBUTE_DIRECTORY},
                        {L"soak\\small.txt", 1000, FD_FILESIZE, FILE_ATTRIBUTE_NORMAL},
                        {L"soak\\chunk and one.bin", 65537, FD_FILESIZE, FILE_ATTRIBUTE_NORMAL},
                        {L"empty.txt", 0, FD_FILESIZE, FILE_ATTRIBUTE_NORMAL}});
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        sinkFolder = std::wstring(temp) + L"vdtow-soak-" + std::to_wstring(GetCurrentProcessId());
    }
    void TearDown() override {
        xfr().reset();
        ClientSessionTest::TearDown();
    }
    static XfrDouble& xfr() { return XfrDouble::get(); }

    // The handles that Wine keeps for each sink process that took a drop and ended, from drags of a plain
    // data object: none while the sink waits for the drag's end, a pipe and an event of the RPC
    // connection of each sink that ended before the drag let go of its drop target.
    double platformHandlesPerRemoteDrag() {
        auto plainDrag = [&] {
            remote_tests::DragScript script;
            script.outputFolder = sinkFolder;
            script.tailThreshold = UINT64_MAX;
            script.sinkAt = POINT{300, 600};
            script.otherObject = [] { return local_source::fileGroupObject(local_source::suiteFileGroup()); };
            EXPECT_EQ(remote_tests::runRemoteDrag(script).result, DRAGDROP_S_DROP);
        };
        plainDrag();
        const DWORD before = usage().handles;
        for (int i = 0; i < 4; ++i)
            plainDrag();
        return (static_cast<double>(usage().handles) - before) / 4;
    }

    void remoteToLocal() {
        remote_tests::DragScript script;
        script.object = 0x00C0FFEE00005000ull;
        script.formats = {0xD002, 0xD003};
        script.outputFolder = sinkFolder;
        script.tailThreshold = UINT64_MAX;
        script.sinkAt = POINT{300, 600}; // clear of the module's drop target
        const remote_tests::DragOutcome outcome = remote_tests::runRemoteDrag(script);
        std::string report;
        for (const std::string& line : outcome.report)
            report += "\n  " + line;
        ASSERT_EQ(outcome.result, DRAGDROP_S_DROP) << "the sink's report:" << report;
        ASSERT_TRUE(outcome.sinkExited);
        ASSERT_EQ(outcome.sinkExitCode, 0u);
        for (const char* line :
             {"file 1 read 00000000 1000", "file 2 read 00000000 65537", "file 3 read 00000000 0"})
            ASSERT_NE(std::find(outcome.report.begin(), outcome.report.end(), line), outcome.report.end())
                << line;
    }

    void localToRemote() {
        peer().clearReceived();
        const POINT to = target->centre();
        std::thread source([&] {
            // Waited for within a bound, and killed as it goes when it overran it.
            host::DragSource program(L"group", {200, 200}, to);
            sourceExit = program.started() ? program.waitExit(30000).value_or(0xFFFFFFFF) : 0xFFFFFFFE;
        });
        JoinOnExit join{source};
        const auto drop = peer().waitFor(host::kDropStart, 20s);
        ASSERT_TRUE(drop) << "no DropStart";
        const PullLog log = pull(drop->object);
        peer().send(host::encode::dropStartReply(drop->seq, DROPEFFECT_COPY, 0));
        source.join();
        ASSERT_EQ(sourceExit, 0u);
        ASSERT_FALSE(log.failed);
        ASSERT_EQ(log.replies, log.requests);
        const auto& items = local_source::suiteFileGroup();
        ASSERT_EQ(log.contents.size(), items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            if (!items[i].directory && !items[i].asStorage) {
                ASSERT_EQ(log.contents[i], items[i].bytes) << i;
            }
        }
    }

    // Nothing of the drag stays once its programs have let go.
    void nothingStays() {
        ClientCensus census;
        waitForEmptyCensus(&census);
        ASSERT_EQ(census.readers, 0u);
        ASSERT_EQ(census.readerStreams, 0u);
        ASSERT_EQ(census.streamProxies, 0u);
        ASSERT_EQ(xfr().openStreamCount(), 0u);
        ASSERT_EQ(xfr().outstandingBuffers(), 0u);
        ASSERT_EQ(xfr().badFrees(), 0u);
    }

    LocalDropTarget* target = nullptr;
    std::wstring sinkFolder;
    DWORD sourceExit = 0xFFFFFFFF;
};

TEST_F(SoakTest, DragsBothWaysLeaveNothingBehind) {
    const int total = drags();
    const int warmUp = std::min(100, total / 5);
    const double platform = platformHandlesPerRemoteDrag();
    std::printf("soak: Wine keeps %.1f handles for each drag into a program that then ended\n", platform);
    const Usage start = usage();
    print("start", 0, start);
    Usage warm = start;
    const auto begin = std::chrono::steady_clock::now();
    int done = 0;
    for (; done < total; ++done) {
        SCOPED_TRACE("drag " + std::to_string(done) +
                     (done % 2 == 0 ? ", remote to local" : ", local to remote"));
        if (done % 2 == 0) {
            ASSERT_NO_FATAL_FAILURE(remoteToLocal());
        } else {
            ASSERT_NO_FATAL_FAILURE(localToRemote());
        }
        ASSERT_NO_FATAL_FAILURE(nothingStays());
        if (done + 1 == warmUp) {
            warm = usage();
            print("after the warm-up", warmUp, warm);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const Usage end = usage();
    print("end", done, end);
    std::printf("soak: %d drags completed, %.0f ms a drag\n", done, seconds * 1000 / done);
    // What the runtime may keep for reuse, not a count that grows with the drags; beyond it only what
    // Wine keeps for each program that took a drop and ended.
    const int remoteAfterWarmUp = (done - warmUp + 1) / 2;
    EXPECT_LE(end.handles, warm.handles + 20 + static_cast<DWORD>(platform * remoteAfterWarmUp + 0.5));
    EXPECT_LE(end.threads, warm.threads + 4);
    EXPECT_LE(end.privateBytes, warm.privateBytes + (16u << 20));
}

} // namespace
} // namespace client_tests
