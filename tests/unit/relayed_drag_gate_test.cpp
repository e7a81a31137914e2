/*
 * Drives the drag gate through its states: tryAccept() makes a drag pending, pressSynthesised()
 * marks its press as queued, takeSynthesisedPress() turns it into a running drag, and end() frees
 * the gate. A busy source-proxy thread or a drag local to the client refuses a start as well. The
 * gate's state lies behind free functions, not in an object, so what one test leaves behind meets
 * the next.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "client/RelayedDragGate.h"
#include "support/ImportHooks.h"

namespace {

using RelayedDragGate::Refusal;

class RelayedDragGateTest : public ::testing::Test {
protected:
    // Ends what a failed assertion left pending or running. It does not take back
    // localDragEntered(), so a test that calls that must balance it with localDragLeft() itself.
    void TearDown() override { RelayedDragGate::end(); }
};

TEST_F(RelayedDragGateTest, OneDragAtATimeFromAcceptanceToItsEnd) {
    ASSERT_EQ(Refusal::None, RelayedDragGate::tryAccept());
    EXPECT_TRUE(RelayedDragGate::unfinished());
    EXPECT_EQ(Refusal::DragPending, RelayedDragGate::tryAccept()) << "accepted, not yet handed over";
    RelayedDragGate::pressSynthesised();
    EXPECT_EQ(Refusal::DragPending, RelayedDragGate::tryAccept()) << "its press is queued";
    ASSERT_TRUE(RelayedDragGate::takeSynthesisedPress());
    EXPECT_EQ(Refusal::DragRunning, RelayedDragGate::tryAccept());
    EXPECT_FALSE(RelayedDragGate::takeSynthesisedPress()) << "a second press during the drag starts nothing";
    RelayedDragGate::end();
    EXPECT_EQ(Refusal::None, RelayedDragGate::tryAccept());
}

TEST_F(RelayedDragGateTest, ADragGivenUpBeforeItsPressLeavesNothingPending) {
    ASSERT_EQ(Refusal::None, RelayedDragGate::tryAccept());
    // A range, not one value: the clock may move between the acceptance and this call.
    EXPECT_GT(RelayedDragGate::msUntilExpiry(), 0u);
    EXPECT_LE(RelayedDragGate::msUntilExpiry(), RelayedDragGate::kPendingExpiryMs);
    RelayedDragGate::end();
    EXPECT_FALSE(RelayedDragGate::unfinished());
    EXPECT_FALSE(RelayedDragGate::takeSynthesisedPress()) << "a later stray press drags nothing out";
    EXPECT_EQ(Refusal::None, RelayedDragGate::tryAccept());
}

TEST_F(RelayedDragGateTest, APressWithoutAnAcceptedDragStartsNothing) {
    EXPECT_FALSE(RelayedDragGate::takeSynthesisedPress());
    RelayedDragGate::pressSynthesised(); // nothing was accepted, so nothing is pending
    EXPECT_FALSE(RelayedDragGate::takeSynthesisedPress());
}

TEST_F(RelayedDragGateTest, ABusySourceProxyThreadRefusesDragStarts) {
    {
        SourceProxyBusyScope dropping;
        EXPECT_EQ(Refusal::ThreadBusy, RelayedDragGate::tryAccept());
        {
            // Scopes nest: the end of the inner one must leave the thread busy until the outer one
            // ends too.
            SourceProxyBusyScope readingRemoteData;
            EXPECT_EQ(Refusal::ThreadBusy, RelayedDragGate::tryAccept());
        }
        EXPECT_EQ(Refusal::ThreadBusy, RelayedDragGate::tryAccept());
    }
    EXPECT_EQ(Refusal::None, RelayedDragGate::tryAccept());
}

TEST_F(RelayedDragGateTest, ALocalDragOverTheClientsTargetsRefusesDragStarts) {
    // Enters and leaves are counted: 1, then 2, then 1 after the first leave, which still refuses,
    // and 0 after the second.
    RelayedDragGate::localDragEntered(); // the session window
    EXPECT_EQ(Refusal::LocalDrag, RelayedDragGate::tryAccept());
    RelayedDragGate::localDragEntered(); // another drop target of the client
    RelayedDragGate::localDragLeft();
    EXPECT_EQ(Refusal::LocalDrag, RelayedDragGate::tryAccept());
    RelayedDragGate::localDragLeft();
    EXPECT_EQ(Refusal::None, RelayedDragGate::tryAccept());
}

// A source that dies mid-drag never sends DragLeave: its drag must not refuse the server for ever.
TEST_F(RelayedDragGateTest, ALocalDragThatStoppedMovingNoLongerRefusesDragStarts) {
    TickCountHook clock(GetModuleHandleW(nullptr));
    ASSERT_TRUE(clock.active());
    RelayedDragGate::localDragEntered();
    clock.advance(RelayedDragGate::kLocalDragSilenceMs - 500);
    EXPECT_EQ(Refusal::LocalDrag, RelayedDragGate::tryAccept()) << "entered a moment ago";
    RelayedDragGate::localDragMoved();
    // With S for the bound, the drag is now 2S - 1000 ms past its entry but S - 500 ms past its
    // last move, so it still refuses. The next 500 ms reach S exactly, and there it stops
    // refusing.
    clock.advance(RelayedDragGate::kLocalDragSilenceMs - 500);
    EXPECT_EQ(Refusal::LocalDrag, RelayedDragGate::tryAccept()) << "moved a moment ago";
    clock.advance(500);
    EXPECT_EQ(Refusal::None, RelayedDragGate::tryAccept()) << "silent for the whole bound";
    RelayedDragGate::end();
    RelayedDragGate::localDragLeft();
}

} // namespace
