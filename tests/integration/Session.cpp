#include "integration/Session.h"

#include "integration/BlockingCall.h"
#include "integration/ClientWindows.h"
#include "integration/DndExports.h"
#include "integration/ExportSteps.h"

namespace integration {

Session& Session::get() {
    // Never destroyed: the module keeps pointers into the engine until the process ends.
    static Session* session = new Session();
    return *session;
}

Session::Session() : peer_(host_.engine()) {
    if (host_.load() != 0) throw std::runtime_error("Load failed");
    // A close releases every blocking request; the next test opens again.
    BlockingCall::setRelease([this] {
        host_.close();
        open_ = false;
    });
}

void Session::ensureOpen() {
    if (open_) return;
    ASSERT_EQ(host_.open(), host::kStatusSuccess);
    open_ = true;
}

void Session::ensureHandshake() {
    ensureOpen();
    // Once for the process, unless a test has since begun a handshake of fewer features.
    if (handshakeDone_ && dndExport<DndNoArguments>(host_, "DND_IsSupported")() == kDndSuccess) return;
    ASSERT_NO_FATAL_FAILURE(completeHandshake(engine(), peer_));
    // The module's client starts with the handshake; its window thread follows a little later.
    ASSERT_NE(waitForSourceProxyWindow(5s), nullptr) << "the module's client did not start";
    handshakeDone_ = true;
}

void Session::resetScripts() {
    engine().clearFailures();
    engine().setNullProcedureTable(false);
    engine().setReceiveSize(1500);
    host_.libraries().reset();
    peer_.clearAutoReplies();
    peer_.setAnswerAck(true);
    peer_.setComList(std::nullopt);
}

void SessionTest::SetUp() {
    ASSERT_TRUE(engine().waitIdle(10s));
    session().resetScripts();
    // A message left over from an earlier test must not answer this test's wait.
    peer().clearReceived();
    session().ensureOpen();
}

void SessionTest::TearDown() {
    EXPECT_TRUE(engine().waitIdle(10s)) << "a delivery is still running";
    session().resetScripts();
}

void SessionTest::reopen() {
    EXPECT_EQ(host().close(), host::kStatusSuccess);
    session().markClosed();
    session().ensureOpen();
}

} // namespace integration
