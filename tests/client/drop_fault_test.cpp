// Faults in the middle of a local drop into the session, as a table of (moment, fault, outcome): while the
// drop waits for "DropStart"'s answer and the server pulls the files through the driver, the engine closes
// the channel or reports the session disconnected (set-information class 6). Every time, the drop returns
// at once with no effect for the local source, the reader is discarded and nothing stays registered once
// the server's last request is answered; a new handshake then starts a session in which the next drop
// brings every file whole.
//
// The drop target is called as OLE calls it, on the thread that registered its window, by the module's
// own code end to end (the DND_ functions, the engine double and the server peer, the VDXFR.dll double's
// server threads in the multithreaded apartment); the real OLE drags of local_drag_test show the same
// objects under DoDragDrop. Each case runs 200 times, 1,000 with VDTOW_LONG_RUNS.
#include <gtest/gtest.h>

#include <windows.h>

#include <ole2.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "client/ClientCensus.h"
#include "client/ClientSession.h"
#include "client/ConfigClient.h"
#include "client/DndClient.h"
#include "client/DropTargetProxy.h"
#include "client/LocalDropTarget.h"
#include "client/LocalTree.h"
#include "client/ServerReads.h"
#include "client/data/records/OpenStreamRequest.h"
#include "doubles/local/LocalDataObject.h"
#include "doubles/vdxfr/XfrDoubleClient.h"
#include "doubles/vdxfr/XfrDoubleServer.h"
#include "support/JoinOnExit.h"
#include "support/LongRuns.h"

namespace client_tests {
namespace {

constexpr uint32_t Fgd = 0xD002;
constexpr uint32_t Chunk = 64 * 1024;

int repetitions() {
    return longRuns() ? 1000 : 200;
}

const std::vector<local_source::GroupItem>& droppedGroup() {
    static const std::vector<local_source::GroupItem> items = {
        {L"report", "", true, false},
        {L"report\\chapter one.txt", patternBytes(1, 200000), false, false},
        {L"report\\figures.bin", patternBytes(7, 3 * Chunk + 5), false, false},
        {L"notes.txt", patternBytes(11, 1000), false, false},
    };
    return items;
}

// One drop onto the module's drop target: DragEnter and Drop on the target's own thread, as OLE makes
// them; the data object lives on that thread too, so the blocking drop must keep serving it.
class Drop {
public:
    explicit Drop(const std::function<ComPtr<IDataObject>()>& make =
                      [] { return local_source::fileGroupObject(droppedGroup()); })
        : target(LocalDropTarget::get()) {
        EXPECT_TRUE(target.run([&] {
            object = make();
            DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
            enterResult = DnD::getDropTargetProxy()->DragEnter(object.Get(), MK_LBUTTON, point(), &effect);
        }));
    }
    ~Drop() {
        if (dropping.joinable()) dropping.join();
        target.run([this] { object.Reset(); });
    }
    Drop(const Drop&) = delete;
    Drop& operator=(const Drop&) = delete;

    HRESULT enterResult = E_PENDING;

    // Starts the drop; it blocks in "DropStart" until the server answers or the session goes.
    void start() {
        dropping = std::thread([this] {
            const bool ran = target.run([this] {
                effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
                dropResult = DnD::getDropTargetProxy()->Drop(object.Get(), 0, point(), &effect);
                returned.set_value();
            });
            if (!ran) ADD_FAILURE() << "the drop did not return within the target thread's bound";
        });
    }
    // The drop returned within the bound.
    bool waitReturned(std::chrono::milliseconds timeout) {
        return returned.get_future().wait_for(timeout) == std::future_status::ready;
    }
    HRESULT dropResult = E_PENDING;
    DWORD effect = 0xFFFFFFFF;

private:
    POINTL point() const {
        const POINT centre = target.centre();
        return POINTL{centre.x, centre.y};
    }
    LocalDropTarget& target;
    ComPtr<IDataObject> object;
    std::thread dropping;
    std::promise<void> returned;
};

enum class Fault { CloseChannel, Disconnect };

struct FaultCase {
    const char* moment; // when the fault comes, as the server's requests answered so far
    uint32_t afterRequests;
    Fault fault;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << (c.fault == Fault::CloseChannel ? "close" : "disconnect") << " " << c.moment;
}

// A session in which local drops go into the session window, and the server answers their "DragStart".
class DropSessionTest : public ClientSessionTest {
protected:
    void SetUp() override {
        ClientSessionTest::SetUp();
        if (HasFatalFailure()) return;
        // The double's record of every reply is not looked at here.
        XfrDouble::get().setRecording(false);
        ASSERT_NO_FATAL_FAILURE(newSession());
        LocalDropTarget::get();
        answerDragStartsWithCopy();
    }
    void TearDown() override {
        // Later tests of this process expect an open session with every feature.
        startOver();
        XfrDouble::get().reset();
        ClientSessionTest::TearDown();
    }

    // After a disconnect only a new open enables the protocol again: the engine closes and opens the
    // channel before the next session.
    void startOver() {
        session().close();
        // The driver sees the session go too: the streams it knew become the earlier session's.
        XfrServer::get().endSession();
        session().ensureOpen();
        newSession();
    }

    void newSession() {
        // The logs of earlier sessions would only make every later look-up longer.
        engine().clearRequests();
        peer().clearReceived();
        ASSERT_NO_FATAL_FAILURE(session().handshake());
        ConfigClient::GetInstance()->configureDnd();
        ConfigClient::GetInstance()->setSupportedFormats({15, 0xD002, 0xD003});
        peer().clearReceived();
    }

    // A whole drop in a clean session: every file reaches the server, the source is told copy.
    void cleanDrop(int repetition) {
        SCOPED_TRACE("clean drop after repetition " + std::to_string(repetition));
        Drop drop;
        ASSERT_EQ(drop.enterResult, S_OK);
        const auto start = peer().waitFor(host::kDragStart, 5s);
        ASSERT_TRUE(start);
        drop.start();
        const auto dropStart = peer().waitFor(host::kDropStart, 5s);
        ASSERT_TRUE(dropStart);
        const PullLog log = pull(dropStart->object, [](uint32_t) {});
        peer().send(host::encode::dropStartReply(dropStart->seq, DROPEFFECT_COPY, 0));
        ASSERT_TRUE(drop.waitReturned(5s));
        EXPECT_EQ(drop.effect, static_cast<DWORD>(DROPEFFECT_COPY));
        EXPECT_FALSE(log.failed);
        EXPECT_EQ(log.replies, log.requests);
        const auto& items = droppedGroup();
        ASSERT_EQ(log.contents.size(), items.size());
        for (size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(log.contents[i], items[i].bytes) << i;
        ClientCensus census;
        EXPECT_TRUE(waitForEmptyCensus(&census))
            << "readers " << census.readers << ", local streams " << census.readerStreams;
    }
};

class DropFaultTest : public DropSessionTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    // One drop that the fault interrupts; failures name the repetition.
    void faultedDrop(const FaultCase& c, int repetition) {
        SCOPED_TRACE("repetition " + std::to_string(repetition));
        Drop drop;
        ASSERT_EQ(drop.enterResult, S_OK);
        const auto start = peer().waitFor(host::kDragStart, 5s);
        ASSERT_TRUE(start);
        drop.start();
        const auto dropStart = peer().waitFor(host::kDropStart, 5s);
        ASSERT_TRUE(dropStart);
        EXPECT_EQ(dropStart->object, start->object);

        std::promise<void> moment;
        auto momentReached = moment.get_future();
        bool signalled = false;
        auto signal = [&] {
            if (!signalled) moment.set_value();
            signalled = true;
        };
        if (c.afterRequests == 0) signal();
        PullLog log;
        std::atomic<bool> gone{false};
        std::thread server([&] {
            log = pull(
                start->object,
                [&](uint32_t n) {
                    if (n == c.afterRequests) signal();
                },
                &gone);
            signal(); // a pull shorter than the moment still lets the fault come
        });
        JoinOnExit join{server};
        ASSERT_EQ(momentReached.wait_for(30s), std::future_status::ready);
        const auto faulted = std::chrono::steady_clock::now();
        gone = true; // the server goes with the session: a request in flight is its last
        if (c.fault == Fault::CloseChannel) {
            session().close();
        } else {
            EXPECT_EQ(session().host().disconnect(), host::kStatusSuccess);
        }
        ASSERT_TRUE(drop.waitReturned(5s)) << "the drop still waits after the fault";
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - faulted);
        EXPECT_LT(waited.count(), 2000) << "the drop returns at once";
        EXPECT_EQ(drop.dropResult, S_OK);
        EXPECT_EQ(drop.effect, static_cast<DWORD>(DROPEFFECT_NONE)) << "the local source keeps its files";
        server.join();
        EXPECT_EQ(log.replies, log.requests) << "every request is answered exactly once";
        ClientCensus census;
        EXPECT_TRUE(waitForEmptyCensus(&census))
            << "readers " << census.readers << ", local streams " << census.readerStreams
            << ", stream proxies " << census.streamProxies;
        XfrServerAnswer answer{};
        ASSERT_EQ(XfrServer::get().getData(start->object, Fgd, 0, -1, TYMED_HGLOBAL, nullptr, 0, &answer),
                  0u);
        EXPECT_EQ(answer.hr, E_FAIL) << "the dropped object's key is no longer served";
    }
};

TEST_P(DropFaultTest, TheDropReturnsAtOnceAndTheNextSessionDropsWhole) {
    const FaultCase c = GetParam();
    const int times = repetitions();
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < times && !HasFailure(); ++i) {
        ASSERT_NO_FATAL_FAILURE(faultedDrop(c, i));
        ASSERT_NO_FATAL_FAILURE(startOver());
        ASSERT_NO_FATAL_FAILURE(cleanDrop(i));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("drop-fault: %s %s: %d faulted drops, each followed by a clean one, %.1f ms a pair\n",
                c.fault == Fault::CloseChannel ? "close" : "disconnect", c.moment, times,
                seconds * 1000 / times);
}

// The server's requests of one pull: 1 descriptor, then per file an open, its reads and a close.
INSTANTIATE_TEST_SUITE_P(Moments, DropFaultTest,
                         ::testing::Values(FaultCase{"before the server asks", 0, Fault::CloseChannel},
                                           FaultCase{"after the descriptor", 1, Fault::CloseChannel},
                                           FaultCase{"with a stream open", 2, Fault::CloseChannel},
                                           FaultCase{"in the second file", 9, Fault::CloseChannel},
                                           FaultCase{"before the server asks", 0, Fault::Disconnect},
                                           FaultCase{"with a stream open", 2, Fault::Disconnect},
                                           FaultCase{"in the second file", 9, Fault::Disconnect}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.fault == Fault::CloseChannel ? "Close"
                                                                                        : "Disconnect") +
                                    "After" + std::to_string(info.param.afterRequests) + "Requests";
                         });

// The driver's own faults, on its side of the callbacks, while the drop waits: it asks short reads, takes
// its time in a reply, passes a stream handle that went stale (one the module closed already, or one of
// an earlier session), abandons a stream without closing it, or holds a callback until the engine closes
// the channel or reports the disconnect. The module answers every callback exactly once: a stale handle
// gets an error and touches no other stream, short and late answers still give every file whole, an
// abandoned stream holds its file only until the session ends, and a held pull lets the drop return at
// once with no effect. The dropped object is a file list of real files, read through the module's own
// file streams, so that a stream left open shows as a file held open.
enum class Outcome {
    Whole,      // the pull goes on past the fault and brings every file whole; the server answers copy
    LeftOpen,   // as Whole, with one stream that the server never closed, let go of when the session ends
    Close,      // the engine closes the channel while the callback is held
    Disconnect, // the engine reports the disconnect while the callback is held
};

struct CallbackFaultCase {
    const char* name;
    XfrDoubleFault fault;
    Outcome outcome;
};

void PrintTo(const CallbackFaultCase& c, std::ostream* out) {
    *out << c.name;
}

// Fewer than the other rows in CI, 50 each, in a program's run of their own (client_driver_fault_tests):
// each session makes the process's later handshakes slower, and thirteen rows of 200 drops would take
// some ten minutes. The full run takes every row 1,000 times.
int callbackFaultRepetitions() {
    return longRuns() ? 1000 : 50;
}

// Nobody holds the file open: it opens for writing and deleting with no sharing at all.
bool heldOpen(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(file);
    return false;
}

class DropCallbackFaultTest : public DropSessionTest,
                              public ::testing::WithParamInterface<CallbackFaultCase> {
protected:
    void SetUp() override {
        DropSessionTest::SetUp();
        if (HasFatalFailure()) return;
        tree.folder(L"report");
        for (const auto& [name, bytes] : listed())
            tree.file(name, bytes);
    }
    void TearDown() override {
        XfrServer::get().clearFaults();
        XfrServer::get().release();
        DropSessionTest::TearDown();
    }

    // The files of the dropped list, by the names that the descriptor gives them.
    static const std::map<std::wstring, std::string>& listed() {
        static const std::map<std::wstring, std::string> files = {
            {L"report\\chapter one.txt", patternBytes(1, 200000)},
            {L"report\\figures.bin", patternBytes(7, 3 * Chunk + 5)},
            {L"notes.txt", patternBytes(11, 1000)},
        };
        return files;
    }
    std::vector<std::wstring> heldFiles() const {
        std::vector<std::wstring> held;
        for (const auto& [name, bytes] : listed()) {
            if (heldOpen(tree.path(name))) held.push_back(name);
        }
        return held;
    }

    // The answer to a call that the fault changed.
    static void expectFaultedAnswer(const CallbackFaultCase& c, const PullStep& step) {
        const XfrDoubleFault& f = c.fault;
        const XfrServerAnswer& a = step.answer;
        if (f.abandon != 0) {
            EXPECT_EQ(step.status, 3u);
            EXPECT_EQ(a.replies, 0u) << "the module was not called";
            return;
        }
        EXPECT_EQ(step.status, 0u) << "a callback did not return within its bound";
        EXPECT_EQ(a.replies, 1u) << "every callback is answered exactly once";
        if (f.stall != 0) {
            // Let go only once the session has gone: nothing of the dropped object is served any more.
            EXPECT_EQ(a.hr, E_FAIL);
            EXPECT_EQ(a.size, 0u);
            if (step.kind == XfrCallOpenStream) {
                EXPECT_EQ(a.stream, 0u) << "no stream is opened";
            }
        } else if (f.staleHandle != XfrStaleNone && step.kind != XfrCallCloseStream) {
            EXPECT_EQ(a.hr, E_FAIL) << "a stale handle is served nothing";
            EXPECT_EQ(a.size, 0u) << "no other stream's bytes";
            EXPECT_EQ(a.value, 0u) << "no other stream's position or size";
        } else {
            EXPECT_TRUE(SUCCEEDED(a.hr)) << std::hex << a.hr;
            if (f.readCap != 0) {
                EXPECT_LE(a.size, f.readCap);
            }
        }
    }

    // One drop with the driver's fault; failures name the repetition.
    void faultedDrop(const CallbackFaultCase& c, int repetition) {
        SCOPED_TRACE("repetition " + std::to_string(repetition));
        XfrServer& xfr = XfrServer::get();
        xfr.clearFaults();
        xfr.addFault(&c.fault);
        Drop drop([this] {
            return local_source::fileListObject({tree.path(L"report"), tree.path(L"notes.txt")});
        });
        ASSERT_EQ(drop.enterResult, S_OK);
        const auto start = peer().waitFor(host::kDragStart, 5s);
        ASSERT_TRUE(start);
        drop.start();
        const auto dropStart = peer().waitFor(host::kDropStart, 5s);
        ASSERT_TRUE(dropStart);

        const bool held = c.outcome == Outcome::Close || c.outcome == Outcome::Disconnect;
        std::atomic<bool> gone{false};
        uint32_t calls = 0;   // of the faulted kind, on the server's thread
        uint32_t faulted = 0; // of those, the ones that the fault changed
        PullLog log;
        std::thread server([&] {
            log = pullWatched(start->object, true, [&](uint32_t, const PullStep& step) {
                const XfrDoubleFault& f = c.fault;
                const bool changed =
                    step.kind == f.call && ++calls > f.skip && (f.times == 0 || calls <= f.skip + f.times);
                if (changed) {
                    ++faulted;
                    expectFaultedAnswer(c, step);
                    return !gone.load();
                }
                EXPECT_EQ(step.status, 0u) << "request " << step.kind;
                EXPECT_EQ(step.answer.replies, 1u) << "request " << step.kind;
                EXPECT_TRUE(SUCCEEDED(step.answer.hr))
                    << "request " << step.kind << std::hex << step.answer.hr;
                return !gone.load() && SUCCEEDED(step.answer.hr);
            });
        });
        struct Join {
            std::thread& t;
            ~Join() {
                XfrServer::get().release(); // a failed step must not leave the server held
                if (t.joinable()) t.join();
            }
        } join{server};

        if (held) {
            ASSERT_EQ(xfr.waitStalled(1, 30000), 1u) << "the driver never held the callback";
            const auto faultedAt = std::chrono::steady_clock::now();
            gone = true;
            if (c.outcome == Outcome::Close) {
                session().close();
            } else {
                EXPECT_EQ(session().host().disconnect(), host::kStatusSuccess);
            }
            ASSERT_TRUE(drop.waitReturned(5s)) << "the drop still waits while the driver holds its pull";
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - faultedAt);
            EXPECT_LT(waited.count(), 2000) << "the drop returns at once";
            EXPECT_EQ(drop.dropResult, S_OK);
            EXPECT_EQ(drop.effect, static_cast<DWORD>(DROPEFFECT_NONE)) << "the local source keeps its files";
            // The driver sees the session go and lets its held call go on.
            xfr.endSession();
            server.join();
            EXPECT_EQ(faulted, 1u);
            EXPECT_EQ(log.replies, log.requests) << "every request is answered exactly once";
            ClientCensus census;
            EXPECT_TRUE(waitForEmptyCensus(&census))
                << "readers " << census.readers << ", local streams " << census.readerStreams;
            return;
        }

        server.join();
        peer().send(host::encode::dropStartReply(dropStart->seq, DROPEFFECT_COPY, 0));
        ASSERT_TRUE(drop.waitReturned(5s));
        EXPECT_EQ(drop.effect, static_cast<DWORD>(DROPEFFECT_COPY));
        EXPECT_GE(faulted, 1u) << "the fault came";
        EXPECT_EQ(log.replies + (c.fault.abandon != 0 ? faulted : 0), log.requests)
            << "every callback is answered exactly once";
        ASSERT_EQ(log.names.size(), listed().size() + 1);
        for (size_t i = 0; i < log.names.size(); ++i) {
            const auto file = listed().find(log.names[i]);
            if (file == listed().end()) continue; // the folder
            EXPECT_EQ(log.contents[i].size(), file->second.size()) << i;
            EXPECT_TRUE(log.contents[i] == file->second) << "file " << i << " is not whole";
        }
        ClientCensus census;
        ClientCensus wanted;
        wanted.readerStreams = c.outcome == Outcome::LeftOpen ? 1 : 0;
        EXPECT_TRUE(waitForCensus(wanted, &census))
            << "readers " << census.readers << ", local streams " << census.readerStreams;
        if (c.outcome == Outcome::LeftOpen) {
            EXPECT_EQ(heldFiles().size(), 1u) << "the stream left open holds its file";
        }
    }
    LocalTree tree;
};

TEST_P(DropCallbackFaultTest, EveryCallbackIsAnsweredOnceAndTheNextSessionDropsWhole) {
    const CallbackFaultCase c = GetParam();
    const int times = callbackFaultRepetitions();
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < times && !HasFailure(); ++i) {
        ASSERT_NO_FATAL_FAILURE(faultedDrop(c, i));
        ASSERT_NO_FATAL_FAILURE(startOver());
        ClientCensus census;
        EXPECT_TRUE(waitForEmptyCensus(&census)) << "local streams " << census.readerStreams;
        EXPECT_TRUE(heldFiles().empty()) << "a file is still held open after the session ended";
        ASSERT_NO_FATAL_FAILURE(cleanDrop(i));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("drop-fault: driver %s: %d faulted drops, each followed by a clean one, %.1f ms a pair\n",
                c.name, times, seconds * 1000 / times);
}

XfrDoubleFault onCall(uint32_t call, uint32_t skip, uint32_t times) {
    XfrDoubleFault f{};
    f.call = call;
    f.skip = skip;
    f.times = times;
    return f;
}
XfrDoubleFault readCap(XfrDoubleFault f, uint32_t cap) {
    f.readCap = cap;
    return f;
}
XfrDoubleFault late(XfrDoubleFault f, uint32_t ms) {
    f.latencyMs = ms;
    return f;
}
XfrDoubleFault stale(XfrDoubleFault f, uint32_t which) {
    f.staleHandle = which;
    return f;
}
XfrDoubleFault abandoned(XfrDoubleFault f) {
    f.abandon = 1;
    return f;
}
XfrDoubleFault stalled(XfrDoubleFault f) {
    f.stall = 1;
    return f;
}

// The server's requests of one pull: the descriptor, then per file an open, a stat, a rewind, its reads
// (five for each of the two larger files, in chunks of 64 KiB) and a close.
INSTANTIATE_TEST_SUITE_P(
    DriverFaults, DropCallbackFaultTest,
    ::testing::Values(
        CallbackFaultCase{"ShortReads", readCap(onCall(XfrCallRead, 0, 0), 16385), Outcome::Whole},
        CallbackFaultCase{"LateReadReplies", late(onCall(XfrCallRead, 1, 2), 20), Outcome::Whole},
        CallbackFaultCase{"LateOpenReply", late(onCall(XfrCallOpenStream, 1, 1), 20), Outcome::Whole},
        CallbackFaultCase{"ReadOfAClosedHandle", stale(onCall(XfrCallRead, 5, 1), XfrStaleClosed),
                          Outcome::Whole},
        CallbackFaultCase{"SeekOfAClosedHandle", stale(onCall(XfrCallSeek, 1, 1), XfrStaleClosed),
                          Outcome::Whole},
        CallbackFaultCase{"StatOfAClosedHandle", stale(onCall(XfrCallStat, 1, 1), XfrStaleClosed),
                          Outcome::Whole},
        CallbackFaultCase{"CloseOfAClosedHandle", stale(onCall(XfrCallCloseStream, 1, 1), XfrStaleClosed),
                          Outcome::LeftOpen},
        CallbackFaultCase{"ReadOfAnEarlierSessionsHandle",
                          stale(onCall(XfrCallRead, 2, 1), XfrStaleEarlierSession), Outcome::Whole},
        CallbackFaultCase{"CloseOfAnEarlierSessionsHandle",
                          stale(onCall(XfrCallCloseStream, 0, 1), XfrStaleEarlierSession), Outcome::LeftOpen},
        CallbackFaultCase{"AbandonedStream", abandoned(onCall(XfrCallCloseStream, 0, 1)), Outcome::LeftOpen},
        CallbackFaultCase{"StalledReadThenClose", stalled(onCall(XfrCallRead, 2, 1)), Outcome::Close},
        CallbackFaultCase{"StalledReadThenDisconnect", stalled(onCall(XfrCallRead, 2, 1)),
                          Outcome::Disconnect},
        CallbackFaultCase{"StalledOpenThenClose", stalled(onCall(XfrCallOpenStream, 1, 1)), Outcome::Close}),
    [](const ::testing::TestParamInfo<CallbackFaultCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace client_tests
