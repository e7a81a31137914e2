#include "client/ClientSession.h"

#include "host/PollUntil.h"

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "channel/ModuleEntry.h"
#include "client/ConfigClient.h"
#include "client/DnD.h"

namespace client_tests {
namespace {

int linkedLoad(void* loadRecord) {
    return static_cast<int>(Load(loadRecord));
}

} // namespace

ClientSession& ClientSession::get() {
    // Never destroyed: the module keeps pointers into the engine until the process ends.
    static ClientSession* session = new ClientSession();
    return *session;
}

ClientSession::ClientSession() : host_(&linkedLoad), peer_(host_.engine()) {
    if (host_.load() != 0) throw std::runtime_error("Load failed");
}

void ClientSession::ensureOpen() {
    if (open_) return;
    ASSERT_EQ(host_.open(), host::kStatusSuccess);
    open_ = true;
}

void ClientSession::close() {
    if (!open_) return;
    EXPECT_EQ(host_.close(), host::kStatusSuccess);
    open_ = false;
}

void ClientSession::handshake(const std::vector<uint8_t>& features) {
    ensureOpen();
    const size_t mark = engine().requests().size();
    peer_.setAnswerAck(true);
    peer_.startHandshake(features);
    ASSERT_TRUE(peer_.waitFor(host::kAck, 5s)) << "no DNDAck";
    // The connected callback asks for the session window once the Com is handled.
    ASSERT_GE(
        engine().waitForRequest(
            mark, [](const host::EngineRequest& r) { return r.infoClass == host::kClassSessionWindow; }, 5s),
        0)
        << "the Com was not handled";
    ASSERT_TRUE(engine().waitIdle(10s));
    allFeatures_ = features == kAllFeatures;
}

void ClientSession::ensureAllFeatures() {
    if (open_ && allFeatures_) return;
    handshake(kAllFeatures);
}

void ClientSession::resetScripts() {
    engine().clearFailures();
    engine().setNullProcedureTable(false);
    peer_.clearAutoReplies();
    peer_.setAnswerAck(true);
    peer_.setComList(std::nullopt);
}

void ClientSessionTest::SetUp() {
    ASSERT_TRUE(engine().waitIdle(10s));
    session().resetScripts();
    peer().clearReceived();
    session().ensureOpen();
}

void ClientSessionTest::ensureClientRunning() {
    ASSERT_NO_FATAL_FAILURE(session().ensureAllFeatures());
    ASSERT_TRUE(host::pollUntil([] { return DnD::sourceProxyWindow() != nullptr; }, 5s))
        << "no source-proxy window";
}

void ClientSessionTest::agreeOnEveryFormat() {
    ASSERT_NO_FATAL_FAILURE(session().ensureAllFeatures());
    ConfigClient::GetInstance()->configureDnd();
    ConfigClient::GetInstance()->setSupportedFormats({15, 0xD002, 0xD003});
}

void ClientSessionTest::answerDragStartsWithCopy() {
    peer().setAutoReply(host::kDragStart, [](const host::PeerMessage&) -> std::optional<host::Bytes> {
        return host::encode::sendFeedback(0x7001, DROPEFFECT_COPY);
    });
}

bool waitForCensus(const ClientCensus& wanted, ClientCensus* census, std::chrono::milliseconds bound) {
    // The registries raise no event when they empty: they are looked at until they match or the bound ends.
    return host::pollUntil(
        [&] {
            *census = takeClientCensus();
            return census->readers == wanted.readers && census->readerStreams == wanted.readerStreams &&
                   census->streamProxies == wanted.streamProxies;
        },
        bound);
}

bool waitForEmptyCensus(ClientCensus* census, std::chrono::milliseconds bound) {
    return waitForCensus(ClientCensus{}, census, bound);
}

void ClientSessionTest::TearDown() {
    // A test that failed while a drop or a format registration waited for the server leaves that wait, and
    // the thread of the drop target, to the tests after it.
    if (const size_t answered = peer().answerWaitingRequests(); answered > 0 && HasFailure())
        std::printf("[ session  ] answered %zu request(s) of the module that the failed test left waiting\n",
                    answered);
    EXPECT_TRUE(engine().waitIdle(10s)) << "a delivery is still running";
    session().resetScripts();
    // Open between tests: a closed channel hands no local stream to the server, also in tests that
    // drive the readers without a session.
    session().ensureOpen();
}

} // namespace client_tests
