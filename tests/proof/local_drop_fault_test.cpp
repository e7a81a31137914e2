// Faults in the middle of a real drop into the session, through the real vdtow.dll, as a table of
// (moment, fault, outcome): the suite's drag source in another process drops its file group on the session
// window; while the drop waits for "DropStart"'s answer the server pulls the files through the VDXFR.dll
// double's callbacks, one request at a time, and at the row's moment the engine closes the channel or
// reports the disconnect (set-information class 6). Every time the source's DoDragDrop ends with no effect
// within a bound, every request of the server got exactly one reply, and the dropped object is served no
// more and a stream the server had open no longer reads, then and in the next session, while the source
// still keeps its object and streams alive (the module's reader map and stream registries are not visible
// from outside; these are their traces); a new open and handshake start a session whose next drag brings
// every file whole. Each row runs in a process of its own, 5 times (1,000 with VDTOW_LONG_RUNS).
#include <gtest/gtest.h>

#include <windows.h>

#include <ole2.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "doubles/local/SuiteFileGroup.h"
#include "doubles/vdxfr/XfrDoubleClient.h"
#include "host/DragSource.h"
#include "host/ServerPull.h"
#include "proof/DllSession.h"
#include "proof/Repetitions.h"

namespace proof {
namespace {

enum class Loss { Close, Disconnect };

struct DropRow {
    const char* name;
    uint32_t afterRequests; // the server's requests answered before the fault
    Loss loss;
};

void PrintTo(const DropRow& row, std::ostream* out) {
    *out << row.name;
}

const POINT kSourceAt{200, 200};
constexpr uint32_t kFileGroupDescriptor = 0xD002;
constexpr DWORD kReturnBoundMs = 2000;

// What a storage item's compound file, as the server got it, holds.
std::string storageContents(const std::string& compoundFile) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, compoundFile.size());
    if (memory == nullptr) return "no memory";
    std::memcpy(GlobalLock(memory), compoundFile.data(), compoundFile.size());
    GlobalUnlock(memory);
    local_source::ComPtr<ILockBytes> bytes;
    if (FAILED(CreateILockBytesOnHGlobal(memory, TRUE, bytes.GetAddressOf()))) {
        GlobalFree(memory);
        return "no lock bytes";
    }
    local_source::ComPtr<IStorage> storage;
    if (FAILED(StgOpenStorageOnILockBytes(bytes.Get(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                          storage.GetAddressOf())))
        return "not a compound file";
    return local_source::readStorageContents(storage.Get());
}

// What the server's pull of a dropped object got, through the VDXFR.dll double's server side.
struct Pulled {
    uint32_t requests = 0;
    uint32_t replies = 0; // over every request: one each when the module kept its word
    bool failed = false;
    uint64_t openStream = 0; // the stream open when the pull stopped, 0 when none
    std::vector<std::wstring> names;
    std::vector<std::string> contents; // by item; empty for folders
};

// Pulls the object and stops after `requests` requests (at its end when it has fewer).
Pulled pull(uint64_t object, uint32_t requests) {
    Pulled pulled;
    if (requests == 0) return pulled;
    host::PullSteps steps;
    steps.watch = [&](const host::PullStep& step) {
        ++pulled.requests;
        pulled.replies += step.answer.replies;
        if (!host::answeredWell(step)) pulled.failed = true;
        if (step.kind == XfrCallOpenStream) pulled.openStream = step.answer.stream;
        if (step.kind == XfrCallCloseStream) pulled.openStream = 0;
        return !pulled.failed && pulled.requests < requests;
    };
    steps.item = [&](uint32_t, const FILEDESCRIPTORW& item) {
        pulled.names.emplace_back(item.cFileName);
        pulled.contents.emplace_back();
    };
    steps.contents = [&](uint32_t index, const uint8_t* bytes, uint32_t size) {
        pulled.contents[index].append(reinterpret_cast<const char*>(bytes), size);
    };
    const std::string wrong = host::pullObject(XfrServer::get(), object, steps);
    EXPECT_TRUE(wrong.empty()) << wrong;
    return pulled;
}

class LocalDropFault : public ::testing::TestWithParam<DropRow> {
protected:
    void SetUp() override {
        child = runInOwnProcess(longRuns() ? 4 * 3600 * 1000 : 3 * 60 * 1000);
        if (child != -1) return;
        ASSERT_NO_FATAL_FAILURE(DllSession::get().ensure());
        OleInitialize(nullptr); // the storage item is opened here
        // The double's record of every call is not looked at here.
        XfrDouble::get().reset();
        XfrDouble::get().setRecording(false);
    }

    static DllSession& session() { return DllSession::get(); }
    static host::ServerPeer& peer() { return session().peer(); }

    // A new drag: the server answers its start with copy, so that the source drops; what earlier drags
    // sent is not looked at.
    static void answerDragStart() {
        peer().clearReceived();
        peer().setAutoReply(host::kDragStart, [](const host::PeerMessage&) -> std::optional<host::Bytes> {
            return host::encode::sendFeedback(0x7001, DROPEFFECT_COPY);
        });
    }

    // What a faulted drop leaves to look at: the time from the fault to the source's end, the dropped
    // object and the stream the server had open then (0 when none).
    struct Faulted {
        double ms = 0;
        uint64_t object = 0;
        uint64_t openStream = 0;
        // Held after its DoDragDrop, so that what the module kept of its object would still work.
        std::unique_ptr<host::DragSource> source;
    };

    // The dropped object is served no more, and the stream the server had open reads no more: asked now,
    // and again once a new session has opened the stream service again.
    static void expectNothingServed(const Faulted& faulted, const char* when) {
        SCOPED_TRACE(when);
        XfrServer& server = XfrServer::get();
        XfrServerAnswer answer{};
        EXPECT_EQ(
            server.getData(faulted.object, kFileGroupDescriptor, 0, -1, TYMED_HGLOBAL, nullptr, 0, &answer),
            0u);
        EXPECT_EQ(answer.replies, 1u);
        EXPECT_TRUE(FAILED(answer.hr)) << "the dropped object is still described";
        // The open request's record: the object at offset 16, the item's index at 48.
        uint8_t record[52] = {};
        const uint32_t firstFile = 1;
        std::memcpy(record + 16, &faulted.object, sizeof faulted.object);
        std::memcpy(record + 48, &firstFile, sizeof firstFile);
        EXPECT_EQ(server.openStream(record, sizeof record, &answer), 0u);
        EXPECT_EQ(answer.replies, 1u);
        EXPECT_TRUE(FAILED(answer.hr)) << "a file of the dropped object still opens";
        if (faulted.openStream != 0) {
            char buffer[64];
            EXPECT_EQ(server.read(faulted.openStream, sizeof buffer, buffer, sizeof buffer, &answer), 0u);
            EXPECT_EQ(answer.replies, 1u);
            EXPECT_TRUE(FAILED(answer.hr)) << "the stream the server had open still reads";
        }
    }

    // One drop that the row's fault interrupts.
    Faulted faultedDrop(const DropRow& row) {
        Faulted faulted;
        answerDragStart();
        faulted.source =
            std::make_unique<host::DragSource>(L"group", kSourceAt, session().sessionCentre(), L"", true);
        host::DragSource& source = *faulted.source;
        EXPECT_TRUE(source.started());
        const auto start = peer().waitFor(host::kDragStart, 20s);
        EXPECT_TRUE(start) << "no DragStart; the source said: " << source.text();
        const auto drop = peer().waitFor(host::kDropStart, 20s);
        EXPECT_TRUE(drop) << "no DropStart; the source said: " << source.text();
        if (!start || !drop) return faulted;
        EXPECT_EQ(drop->object, start->object);
        faulted.object = drop->object;
        const Pulled pulled = pull(drop->object, row.afterRequests);
        EXPECT_EQ(pulled.requests, row.afterRequests) << "the pull ended before its moment";
        EXPECT_FALSE(pulled.failed);
        EXPECT_EQ(pulled.replies, pulled.requests) << "every request is answered exactly once";
        faulted.openStream = pulled.openStream;
        const auto at = std::chrono::steady_clock::now();
        if (row.loss == Loss::Close) {
            session().close();
        } else {
            session().disconnect();
        }
        const bool returned = source.waitDragReturned(5s);
        faulted.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - at).count();
        EXPECT_TRUE(returned) << "the local source still waits after the fault";
        EXPECT_LT(faulted.ms, kReturnBoundMs) << "the drop does not return at once";
        const std::string said = source.text();
        EXPECT_NE(said.find("result=0x00040100 effect=0 "), std::string::npos)
            << "DoDragDrop did not end in a drop with no effect: " << said;
        expectNothingServed(faulted, "after the fault");
        return faulted;
    }

    // A whole drop in a new session: every file reaches the server, the source is told copy.
    void cleanDrop() {
        answerDragStart();
        host::DragSource source(L"group", kSourceAt, session().sessionCentre());
        ASSERT_TRUE(source.started());
        const auto drop = peer().waitFor(host::kDropStart, 20s);
        ASSERT_TRUE(drop) << "no DropStart in the new session; the source said: " << source.text();
        const Pulled pulled = pull(drop->object, UINT32_MAX);
        EXPECT_FALSE(pulled.failed);
        peer().send(host::encode::dropStartReply(drop->seq, DROPEFFECT_COPY, 0));
        const auto code = source.waitExit(10000);
        EXPECT_TRUE(code) << "the local source did not end";
        EXPECT_NE(source.text().find("effect=1 "), std::string::npos) << source.text();
        EXPECT_EQ(pulled.replies, pulled.requests) << "every request is answered exactly once";
        const auto& items = local_source::suiteFileGroup();
        ASSERT_EQ(pulled.names.size(), items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(std::string(items[i].name.begin(), items[i].name.end()));
            EXPECT_EQ(pulled.names[i], items[i].name);
            const std::string got =
                items[i].asStorage ? storageContents(pulled.contents[i]) : pulled.contents[i];
            EXPECT_TRUE(got == items[i].bytes)
                << "not whole: " << got.size() << " of " << items[i].bytes.size();
        }
    }

    int child = -1;
};

TEST_P(LocalDropFault, TheDropReturnsWithNoEffectAndTheNextSessionDropsWhole) {
    if (child != -1) {
        EXPECT_EQ(child, 0) << "the row's process failed";
        return;
    }
    const DropRow row = GetParam();
    const int times = repetitions();
    int passed = 0;
    double totalMs = 0;
    for (int i = 0; i < times && !HasFailure(); ++i) {
        SCOPED_TRACE(std::string(row.name) + ", repetition " + std::to_string(i));
        const Faulted faulted = faultedDrop(row);
        if (HasFailure()) break;
        totalMs += faulted.ms;
        ASSERT_NO_FATAL_FAILURE(session().renew());
        // Had the module kept the reader or the stream, the new session's service would find them.
        expectNothingServed(faulted, "in the new session");
        faulted.source->letGo();
        EXPECT_EQ(faulted.source->waitExit(10000), std::optional<DWORD>(0)) << faulted.source->text();
        ASSERT_NO_FATAL_FAILURE(cleanDrop());
        if (!HasFailure()) ++passed;
    }
    std::printf("dll-fault: local drop, %s: %d of %d repetitions passed, %.0f ms from the fault to the "
                "source's DoDragDrop returning\n",
                row.name, passed, times, passed > 0 ? totalMs / passed : 0.0);
}

// The server's requests of the pull: the descriptor, then per file an open, its reads and a close; the
// second file ("one byte") is open and read once after 6.
INSTANTIATE_TEST_SUITE_P(
    Rows, LocalDropFault,
    ::testing::Values(DropRow{"close before the first request", 0, Loss::Close},
                      DropRow{"close after the descriptor", 1, Loss::Close},
                      DropRow{"close with a stream open", 2, Loss::Close},
                      DropRow{"close in the second file", 6, Loss::Close},
                      DropRow{"disconnect before the first request", 0, Loss::Disconnect},
                      DropRow{"disconnect after the descriptor", 1, Loss::Disconnect},
                      DropRow{"disconnect with a stream open", 2, Loss::Disconnect},
                      DropRow{"disconnect in the second file", 6, Loss::Disconnect}),
    [](const ::testing::TestParamInfo<DropRow>& info) { return testName(info.param.name); });

} // namespace
} // namespace proof
