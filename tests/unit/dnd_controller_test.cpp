// The controller before the client has started, in a process where it never starts: every operation that
// needs a proxy names the missing one, and nothing is posted while the source-proxy window does not exist
// (a post to a null window would land in the caller's own queue).
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "client/ClientExceptions.h"
#include "client/DnD.h"
#include "client/SourceProxyWindow.h"
#include "support/TraceSink.h"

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

} // namespace
