// Nothing thrown inside the module reaches the engine: a procedure whose work throws answers 1000, and a
// receive path that throws returns from the data-arrival callback; the host lives on and the module keeps
// working. The failures are made in the real module through its own imports (CreateThread, malloc), or
// thrown by a callback that another module registered.
#include <atomic>
#include <string>

#include "host/DndModule.h"
#include "integration/ExportSteps.h"
#include "integration/Isolated.h"
#include "integration/Session.h"
#include "support/ImportHooks.h"

namespace integration {
namespace {

class EngineBoundary : public ::testing::TestWithParam<const char*> {};

TEST_P(EngineBoundary, PassesInItsOwnProcess) {
    EXPECT_EQ(runIsolated(GetParam()), 0);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EngineBoundary,
                         ::testing::Values("ChannelThatCannotBeBuiltFailsEachProcedureWith1000",
                                           "ReceivePathOutOfMemoryReturnsToTheEngine",
                                           "CallbackThrowingAnythingReturnsToTheEngine"),
                         [](const auto& info) { return std::string(info.param); });

size_t openRequestCount(const host::EngineDouble& engine) {
    size_t count = 0;
    for (const auto& r : engine.requests()) {
        const uint32_t c = r.infoClass;
        count += (c == 33 || c == 10 || c == 86 || c == 92) ? 1 : 0;
    }
    return count;
}

// The channel is made on first use; while its statistics thread cannot be created, each use throws.
TEST(DISABLED_Isolated, ChannelThatCannotBeBuiltFailsEachProcedureWith1000) {
    ISOLATED_ONLY();
    host::EngineHost h;
    host::ServerPeer peer(h.engine());
    CreateThreadHook threads(h.module());
    ASSERT_TRUE(threads.active());
    threads.setFailing(true);
    ASSERT_EQ(h.load(), 0);

    std::array<uint8_t, 8> block{};
    host::InformationRecord other(0x4242, block.data(), block.size());
    const struct {
        const char* what;
        std::function<uint32_t()> call;
    } procedures[] = {
        {"info", [&] { return h.info(51).status; }}, {"poll", [&] { return h.poll(); }},
        {"query", [&] { return h.query(other); }},   {"last error", [&] { return h.lastError(292).status; }},
        {"set", [&] { return h.set(other); }},       {"close", [&] { return h.close(); }},
        {"open", [&] { return h.open(); }},
    };
    for (const auto& p : procedures)
        EXPECT_EQ(p.call(), host::kStatusOpenFailed) << p.what;
    EXPECT_GE(threads.calls(), static_cast<int>(std::size(procedures)))
        << "each call tried to build the channel";
    EXPECT_EQ(openRequestCount(h.engine()), 0u)
        << "the open asked the engine for a channel it could not build";

    // Once the channel can be built, the same module opens and completes a handshake.
    threads.setFailing(false);
    ASSERT_EQ(h.open(), host::kStatusSuccess);
    ASSERT_NO_FATAL_FAILURE(completeHandshake(h.engine(), peer));
    EXPECT_EQ(h.close(), host::kStatusSuccess);
}

TEST(DISABLED_Isolated, ReceivePathOutOfMemoryReturnsToTheEngine) {
    ISOLATED_ONLY();
    host::EngineHost h;
    host::ServerPeer peer(h.engine());
    MallocHook memory(h.module());
    ASSERT_TRUE(memory.active());
    ASSERT_EQ(h.load(), 0);
    ASSERT_EQ(h.open(), host::kStatusSuccess);

    // The first allocation the module makes for this delivery fails.
    memory.failOn(h.engine().networkThreadId(), 0);
    peer.setAnswerAck(false);
    peer.startHandshake();
    ASSERT_TRUE(h.engine().waitIdle(10s)) << "the data-arrival callback did not return";
    EXPECT_EQ(memory.failuresLeft(), 0) << "no allocation was made to fail";
    EXPECT_TRUE(peer.received().empty()) << "the dropped Syn was answered";

    ASSERT_NO_FATAL_FAILURE(completeHandshake(h.engine(), peer));
    EXPECT_EQ(h.close(), host::kStatusSuccess);
}

// A callback of another module that throws something that is no standard exception: the dispatcher lets
// it pass, the module's boundary must not.
std::atomic<int> throwingCalls{0};
void throwingDragStart(void*, uint32_t, uint64_t, DWORD, DWORD, DWORD, DWORD, uint8_t, const uint32_t*) {
    ++throwingCalls;
    throw 42;
}

TEST(DISABLED_Isolated, CallbackThrowingAnythingReturnsToTheEngine) {
    ISOLATED_ONLY();
    host::EngineHost h;
    host::ServerPeer peer(h.engine());
    host::DndModule api(h);
    ASSERT_EQ(h.load(), 0);
    ASSERT_EQ(h.open(), host::kStatusSuccess);
    ASSERT_EQ(api.addDragStartCallback(nullptr, &throwingDragStart), host::dnd::kSuccess);

    for (int i = 1; i <= 2; ++i) {
        peer.send(host::encode::dragStart(peer.nextSeq(), 1, 0, 10, 20, 1, {15}));
        ASSERT_TRUE(h.engine().waitIdle(10s)) << "the data-arrival callback did not return";
        EXPECT_EQ(throwingCalls.load(), i);
    }
    ASSERT_NO_FATAL_FAILURE(completeHandshake(h.engine(), peer));
    EXPECT_EQ(h.close(), host::kStatusSuccess);
}

} // namespace
} // namespace integration
