// The client's start-up through the real module: each completed handshake configures the client, and the
// first one that finds drag and drop supported starts it once for the process. Each scenario needs a
// module that has never started a client, so each runs in a child process.
#include <string>

#include "integration/ClientWindows.h"
#include "integration/ExportSteps.h"
#include "integration/Isolated.h"
#include "integration/ModuleWatch.h"
#include "integration/Session.h"
#include "support/ImportHooks.h"

namespace integration {
namespace {

class ClientStartup : public ::testing::TestWithParam<const char*> {};

TEST_P(ClientStartup, PassesInItsOwnProcess) {
    EXPECT_EQ(runIsolated(GetParam()), 0);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ClientStartup,
                         ::testing::Values("StartupWhenUnsupported", "StartupTwice",
                                           "StartupWithoutSessionWindow", "StartupWhoseThreadFails",
                                           "FreeLibraryWithTheClientStarted"),
                         [](const auto& info) { return std::string(info.param); });

// The client answers a RegisterFormat only once its callbacks are registered.
size_t registerFormatReplies(host::ServerPeer& peer) {
    peer.clearReceived();
    peer.send(host::encode::registerFormat(peer.nextSeq(), {0xD002, 0xD003, 15}));
    size_t replies = 0;
    while (peer.waitFor(host::kRegisterFormatReply, 500ms))
        ++replies;
    return replies;
}

std::optional<uint32_t> lastDndEnabled(const host::EngineDouble& engine) {
    std::optional<uint32_t> value;
    for (const auto& s : engine.settings())
        if (s.infoClass == host::kClassDndEnabled) value = s.value;
    return value;
}

void handshakeWith(host::EngineHost& h, host::ServerPeer& peer, const std::vector<uint8_t>& features) {
    const size_t mark = h.engine().requests().size();
    peer.startHandshake(features);
    ASSERT_TRUE(peer.waitFor(host::kAck, 5s));
    ASSERT_GE(
        h.engine().waitForRequest(
            mark, [](const host::EngineRequest& r) { return r.infoClass == host::kClassSessionWindow; }, 5s),
        0);
    ASSERT_TRUE(h.engine().waitIdle(10s));
}

TEST(DISABLED_Isolated, StartupWhenUnsupported) {
    ISOLATED_ONLY();
    host::EngineHost h;
    host::ServerPeer peer(h.engine());
    const ModuleRange module = rangeOf(h.module());
    ASSERT_EQ(h.load(), 0);
    ASSERT_EQ(h.open(), host::kStatusSuccess);
    ASSERT_NO_FATAL_FAILURE(handshakeWith(h, peer, {1, 2, 3, 4, 5, 6})); // one feature short
    EXPECT_EQ(lastDndEnabled(h.engine()), 0u) << "setting 114 reports the refusal";
    EXPECT_EQ(waitForSourceProxyWindow(500ms), nullptr);
    EXPECT_EQ(threadsStartedIn(module).size(), 1u) << "only the statistics thread";
    EXPECT_FALSE(isDropTarget(h.engine().sessionWindow()));
    EXPECT_EQ(registerFormatReplies(peer), 0u) << "no callback registered";
    EXPECT_EQ(h.close(), host::kStatusSuccess);
}

TEST(DISABLED_Isolated, StartupTwice) {
    ISOLATED_ONLY();
    host::EngineHost h;
    host::ServerPeer peer(h.engine());
    const ModuleRange module = rangeOf(h.module());
    ASSERT_EQ(h.load(), 0);
    ASSERT_EQ(h.open(), host::kStatusSuccess);
    ASSERT_NO_FATAL_FAILURE(completeHandshake(h.engine(), peer));
    EXPECT_EQ(lastDndEnabled(h.engine()), 1u);
    const HWND proxy = waitForSourceProxyWindow(5s);
    ASSERT_NE(proxy, nullptr);
    EXPECT_TRUE(waitForDropTarget(h.engine().sessionWindow(), true, 5s))
        << "the session window is registered, on the source-proxy thread";
    // A second open registers the connected callback again: the next handshake starts the client twice.
    EXPECT_EQ(h.close(), host::kStatusSuccess);
    ASSERT_EQ(h.open(), host::kStatusSuccess);
    ASSERT_NO_FATAL_FAILURE(completeHandshake(h.engine(), peer));
    EXPECT_EQ(sourceProxyWindows(), std::vector<HWND>{proxy});
    EXPECT_EQ(threadsStartedIn(module).size(), 2u) << "statistics and source-proxy threads";
    EXPECT_EQ(registerFormatReplies(peer), 1u) << "one set of callback registrations";
    EXPECT_TRUE(isDropTarget(h.engine().sessionWindow()));
    EXPECT_EQ(h.close(), host::kStatusSuccess);
}

TEST(DISABLED_Isolated, StartupWithoutSessionWindow) {
    ISOLATED_ONLY();
    host::EngineHost h;
    host::ServerPeer peer(h.engine());
    ASSERT_EQ(h.load(), 0);
    ASSERT_EQ(h.open(), host::kStatusSuccess);
    h.engine().failClass(host::kClassSessionWindow, 1);
    ASSERT_NO_FATAL_FAILURE(completeHandshake(h.engine(), peer));
    ASSERT_NE(waitForSourceProxyWindow(5s), nullptr) << "the client starts without a session window";
    EXPECT_FALSE(waitForDropTarget(h.engine().sessionWindow(), true, 500ms));
    // The engine names the window at a later handshake: the client registers it then.
    h.engine().clearFailures();
    EXPECT_EQ(h.close(), host::kStatusSuccess);
    ASSERT_EQ(h.open(), host::kStatusSuccess);
    ASSERT_NO_FATAL_FAILURE(completeHandshake(h.engine(), peer));
    EXPECT_TRUE(waitForDropTarget(h.engine().sessionWindow(), true, 5s));
    EXPECT_EQ(registerFormatReplies(peer), 1u);
    EXPECT_EQ(h.close(), host::kStatusSuccess);
}

TEST(DISABLED_Isolated, StartupWhoseThreadFails) {
    ISOLATED_ONLY();
    host::EngineHost h;
    host::ServerPeer peer(h.engine());
    ASSERT_EQ(h.load(), 0);
    ASSERT_EQ(h.open(), host::kStatusSuccess); // the statistics thread starts here
    CreateThreadHook threads(h.module());
    ASSERT_TRUE(threads.active());
    threads.setFailing(true);
    ASSERT_NO_FATAL_FAILURE(completeHandshake(h.engine(), peer));
    EXPECT_EQ(threads.calls(), 1);
    EXPECT_EQ(waitForSourceProxyWindow(500ms), nullptr);
    EXPECT_EQ(registerFormatReplies(peer), 0u) << "callbacks are registered only after the thread started";
    EXPECT_FALSE(isDropTarget(h.engine().sessionWindow()));
    // The next start-up tries again.
    threads.setFailing(false);
    ASSERT_NO_FATAL_FAILURE(completeHandshake(h.engine(), peer));
    EXPECT_EQ(threads.calls(), 2);
    EXPECT_NE(waitForSourceProxyWindow(5s), nullptr);
    EXPECT_TRUE(waitForDropTarget(h.engine().sessionWindow(), true, 5s));
    EXPECT_EQ(registerFormatReplies(peer), 1u);
    threads.restore();
    EXPECT_EQ(h.close(), host::kStatusSuccess);
}

// OLE, other modules and the source-proxy thread keep addresses inside a started client, so the module
// stays mapped after the engine lets it go, and the host lives on.
TEST(DISABLED_Isolated, FreeLibraryWithTheClientStarted) {
    ISOLATED_ONLY();
    host::EngineHost h;
    host::ServerPeer peer(h.engine());
    const HMODULE loaded = h.module();
    ASSERT_EQ(h.load(), 0);
    ASSERT_EQ(h.open(), host::kStatusSuccess);
    ASSERT_NO_FATAL_FAILURE(completeHandshake(h.engine(), peer));
    const HWND proxy = waitForSourceProxyWindow(5s);
    ASSERT_NE(proxy, nullptr);
    ASSERT_TRUE(waitForDropTarget(h.engine().sessionWindow(), true, 5s));
    EXPECT_EQ(h.close(), host::kStatusSuccess);
    EXPECT_EQ(h.unload(), host::kStatusSuccess);
    EXPECT_TRUE(h.freeLibrary());
    EXPECT_EQ(GetModuleHandleW(L"vdtow.dll"), loaded) << "pinned once the client started";
    // The window thread still serves its window, and the session window's drop target still answers.
    DWORD_PTR answer = 1;
    EXPECT_NE(SendMessageTimeoutW(proxy, WM_NULL, 0, 0, SMTO_BLOCK, 5000, &answer), 0);
    EXPECT_TRUE(isDropTarget(h.engine().sessionWindow()));
}

} // namespace
} // namespace integration
