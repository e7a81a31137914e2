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

namespace client_tests {
namespace {

constexpr uint32_t Fgd = 0xD002;
constexpr uint32_t Chunk = 64 * 1024;

int repetitions() {
    const char* value = std::getenv("VDTOW_LONG_RUNS");
    return value != nullptr && *value != '\0' && *value != '0' ? 1000 : 200;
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
    Drop() : target(LocalDropTarget::get()) {
        EXPECT_TRUE(target.run([this] {
            object = local_source::fileGroupObject(droppedGroup());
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

class DropFaultTest : public ClientSessionTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    void SetUp() override {
        ClientSessionTest::SetUp();
        if (HasFatalFailure()) return;
        // The double's record of every reply is not looked at here.
        XfrDouble::get().setRecording(false);
        ASSERT_NO_FATAL_FAILURE(newSession());
        LocalDropTarget::get();
        peer().setAutoReply(host::kDragStart, [](const host::PeerMessage&) -> std::optional<host::Bytes> {
            return host::encode::sendFeedback(0x7001, DROPEFFECT_COPY);
        });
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
        struct Join {
            std::thread& t;
            ~Join() {
                if (t.joinable()) t.join();
            }
        } join{server};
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

} // namespace
} // namespace client_tests
