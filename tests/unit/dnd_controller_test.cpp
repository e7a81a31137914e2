// The controller before the client has started, in a process where it never starts: every operation that
// needs a proxy names the missing one, and nothing is posted while the source-proxy window does not exist
// (a post to a null window would land in the caller's own queue).
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "client/ClientExceptions.h"
#include "client/DnD.h"
#include "client/RelayedDragGate.h"
#include "client/SourceProxyWindow.h"
#include "support/TraceSink.h"
#include "support/TraceSiteCheck.h"

namespace {

template <class Body> int32_t errorCodeOf(Body body) {
    try {
        body();
    } catch (const DndException& e) {
        return e.errorCode;
    }
    return 0;
}

bool privateMessageQueued() {
    MSG message{};
    return PeekMessageW(&message, reinterpret_cast<HWND>(-1), WM_DND_SIMULATE_DRAG, WM_DND_REVOKE_DROP_TARGET,
                        PM_REMOVE) != 0;
}

// Runs the steps on a thread of their own, whose queue no other test has used, and tells whether they
// left a private message in it: a post to a null window lands in the poster's own queue.
template <class Steps> bool leavesAPrivateMessage(Steps steps) {
    bool queued = false;
    std::thread([&] {
        steps();
        queued = privateMessageQueued();
    }).join();
    return queued;
}

TEST(DndController, WithoutProxiesEachOperationNamesTheMissingOne) {
    ASSERT_EQ(DnD::sourceProxyWindow(), nullptr);
    const uint32_t formats[] = {15};
    TraceSink sink;
    EXPECT_EQ(errorCodeOf([&] { DnD::onDragEnter(1, 0, 0, 0, 1, 1, formats); }), 202);
    EXPECT_EQ(errorCodeOf([] { DnD::initiateDrag(); }), 202);
    EXPECT_EQ(errorCodeOf([] { DnD::onDndFeedback(1); }), 212);
    EXPECT_EQ(errorCodeOf([] { DnD::onMouseLeave(reinterpret_cast<HWND>(0x10)); }), 212);
    EXPECT_EQ(errorCodeOf([] { DnD::queryDataObjectReader(0); }), 212);
    EXPECT_EQ(errorCodeOf([] { DnD::handleAddDropTargetWindow(reinterpret_cast<HWND>(0x10), true); }), 212);
    EXPECT_EQ(sink.find(TraceFileId::DnD, 51).size(), 4u) << "each missing drop target traced";
}

TEST(DndController, NothingIsPostedBeforeTheSourceProxyWindowExists) {
    ASSERT_EQ(DnD::sourceProxyWindow(), nullptr);
    const HWND window = reinterpret_cast<HWND>(0x10);
    HRESULT registered = E_FAIL;
    HRESULT revoked = E_FAIL;
    EXPECT_FALSE(leavesAPrivateMessage([&] {
        registered = DnD::registerSeamlessDropTargetWindow(window);
        revoked = DnD::revokeSeamlessDropTargetWindow(window);
    })) << "posted to the caller's own queue";
    EXPECT_EQ(registered, S_OK);
    EXPECT_EQ(revoked, S_OK);
}

TEST(DndController, UninitializeReleasesWhatExistsAndPostsNothingWithoutAWindow) {
    DnD::createDndSourceProxy(); // something to release; this process never starts a client
    ASSERT_NO_THROW(DnD::getDropSourceProxy());
    struct Controller : DnD {
    } controller;
    TraceSink sink;
    EXPECT_FALSE(leavesAPrivateMessage([&] { controller.uninitialize(); }))
        << "posted to the caller's own queue";
    EXPECT_EQ(errorCodeOf([] { DnD::getDropSourceProxy(); }), 202) << "released";
    const auto entry = sink.find(TraceFileId::DnD, 16);
    ASSERT_EQ(entry.size(), 1u);
    EXPECT_EQ(entry[0].u64(1), 0u) << "no source-proxy window";
    EXPECT_EQ(sink.find(TraceFileId::DnD, 17).size(), 1u);
}

// The controller's trace sites that run without a client: the proxies and the window are made and let go
// of here as each site needs them.
TEST(DndController, EachTraceSiteWithoutAClientHasItsFlagLevelNameAndArguments) {
    const auto& file = TraceFileId::DnD;
    struct Controller : DnD {};
    auto controllerLife = [] { Controller controller; };
    auto uninitialized = [] { Controller().uninitialize(); };
    auto sourceMade = [] {
        DnD::createDndSourceProxy();
        Controller().uninitialize();
    };
    const uint32_t formats[] = {15, 0xD002};
    // A drag start with a drop source and no source-proxy window: 203 once it is accepted.
    auto dragStart = [&] {
        DnD::createDndSourceProxy();
        EXPECT_EQ(errorCodeOf([&] { DnD::onDragEnter(0x99, MK_LBUTTON, 10, 20, 1, 2, formats); }), 203);
        Controller().uninitialize();
    };
    auto dragStartRefused = [&] {
        DnD::createDndSourceProxy();
        const SourceProxyBusyScope busy;
        DnD::onDragEnter(0x99, MK_LBUTTON, 10, 20, 1, 2, formats);
        Controller().uninitialize();
    };
    auto dragWithoutObject = [] {
        DnD::createDndSourceProxy();
        EXPECT_EQ(errorCodeOf([] { DnD::initiateDrag(); }), 222);
        Controller().uninitialize();
    };
    auto noTarget = [] { errorCodeOf([] { DnD::onDndFeedback(1); }); };
    const HWND window = reinterpret_cast<HWND>(0x10);
    const TraceSite sites[] = {
        {"onLoad entry", file, 10, KVT_ENTRYEXIT, 12, "onLoad", 2, [] { DnD::onLoad(DnD::moduleInstance()); },
         "sq"},
        {"onLoad exit", file, 11, KVT_ENTRYEXIT, 12, "onLoad", 1, [] { DnD::onLoad(DnD::moduleInstance()); }},
        {"constructor entry", file, 12, KVT_ENTRYEXIT, 12, "DnD", 1, controllerLife},
        {"constructor exit", file, 13, KVT_ENTRYEXIT, 12, "DnD", 1, controllerLife},
        {"uninitialize entry", file, 16, KVT_ENTRYEXIT, 12, "uninitialize", 2, uninitialized, "sq"},
        {"uninitialize exit", file, 17, KVT_ENTRYEXIT, 12, "uninitialize", 1, uninitialized},
        {"destructor entry", file, 18, KVT_ENTRYEXIT, 12, "~DnD", 1, controllerLife},
        {"destructor exit", file, 19, KVT_ENTRYEXIT, 12, "~DnD", 1, controllerLife},
        {"drop source entry", file, 20, KVT_ENTRYEXIT, 12, "createDndSourceProxy", 1, sourceMade},
        {"drop source exit", file, 21, KVT_ENTRYEXIT, 12, "createDndSourceProxy", 1, sourceMade},
        {"mouse leave entry", file, 26, KVT_ENTRYEXIT, 12, "onMouseLeave", 1,
         [&] { errorCodeOf([&] { DnD::onMouseLeave(window); }); }},
        {"seamless window reported", file, 28, KVT_ENTRYEXIT, 12, "registerSeamlessDropTargetWindow", 1,
         [&] { DnD::registerSeamlessDropTargetWindow(window); }},
        {"drop target window added", file, 29, KVT_ENTRYEXIT, 12, "handleAddDropTargetWindow", 1,
         [&] { errorCodeOf([&] { DnD::handleAddDropTargetWindow(window, true); }); }},
        {"seamless window gone", file, 31, KVT_ENTRYEXIT, 12, "revokeSeamlessDropTargetWindow", 1,
         [&] { DnD::revokeSeamlessDropTargetWindow(window); }},
        {"drag start", file, 33, KVT_ENTRYEXIT, 12, "onDragEnter", 7, dragStart, "squuuuw"},
        {"drag entry", file, 35, KVT_ENTRYEXIT, 12, "initiateDrag", 1, dragWithoutObject},
        {"the server's drag", file, 36, KVT_INFO, 9, "initiateDrag", 3, dragWithoutObject, "sqw"},
        {"feedback entry", file, 41, KVT_ENTRYEXIT, 12, "onDndFeedback", 2, noTarget, "su"},
        {"no drop target", file, 51, KVT_ERROR, 9, nullptr, 0, noTarget},
        {"drag start refused", file, 54, KVT_ERROR, 9, "onDragEnter", 3, dragStartRefused, "squ"},
    };
    for (const TraceSite& site : sites)
        expectTraceSite(site);
}

} // namespace
