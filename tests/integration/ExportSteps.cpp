/*
 * Runs the module's blocking exports on their own threads and drives the server peer through the
 * exchanges that several tests share. The start functions return at once with a call to wait on;
 * the step functions carry a whole exchange through and check it. Their ASSERT macros leave only
 * the step itself, so a test that must not go on has to look for a fatal failure afterwards.
 */
#include "integration/ExportSteps.h"

#include <chrono>

namespace integration {

using namespace std::chrono_literals;

std::unique_ptr<BlockingCall> startDropStart(const host::DndModule& api,
                                             std::shared_ptr<DropStartOutcome> out, uint64_t object,
                                             DWORD keyState, DWORD x, DWORD y, DWORD effect) {
    // The closure holds a share of the outcome, so an answer that comes after the test has given
    // up still lands in live memory.
    return std::make_unique<BlockingCall>([api, out, object, keyState, x, y, effect] {
        return api.dropStart(object, keyState, x, y, effect, &out->effect, &out->result);
    });
}

std::unique_ptr<BlockingCall> startRegisterFormat(const host::DndModule& api,
                                                  std::shared_ptr<RegisterFormatOutcome> out,
                                                  std::vector<uint32_t> formats) {
    // The list moves into the closure because the export reads it on the other thread, after this
    // function may have returned.
    return std::make_unique<BlockingCall>([api, out, formats = std::move(formats)] {
        return api.registerFormat(static_cast<uint8_t>(formats.size()), formats.data(), &out->status,
                                  &out->formats, &out->count);
    });
}

void completeHandshake(host::EngineDouble& engine, host::ServerPeer& peer) {
    // Taken before the handshake starts, so that only requests made since then can satisfy the
    // wait.
    const size_t mark = engine.requests().size();
    peer.setAnswerAck(true);
    peer.startHandshake();
    ASSERT_TRUE(peer.waitFor(host::kAck, 5s)) << "no DNDAck";
    ASSERT_GE(
        engine.waitForRequest(
            mark, [](const host::EngineRequest& r) { return r.infoClass == host::kClassSessionWindow; }, 5s),
        0)
        << "the Com was not handled";
    ASSERT_TRUE(engine.waitIdle(10s));
}

void dropStartRoundTrip(const host::DndModule& api, host::ServerPeer& peer, uint32_t effect,
                        uint32_t result) {
    // Set up before the call, which blocks until this answer arrives.
    peer.answerDropStart(effect, result);
    auto out = std::make_shared<DropStartOutcome>();
    auto call = startDropStart(api, out, kObject, 0x11, 17, 23, 5);
    ASSERT_TRUE(call->finishedWithin(10s)) << "DND_DropStart got no answer";
    EXPECT_EQ(call->result(), 0);
    EXPECT_EQ(out->effect, effect);
    EXPECT_EQ(out->result, result);
    const auto sent = peer.waitFor(host::kDropStart, 1s);
    ASSERT_TRUE(sent);
    // An 11-byte header, the 8-byte object and four 4-byte values: 11 + 8 + 16 = 35.
    EXPECT_EQ(sent->raw.size(), 35u);
    EXPECT_EQ(sent->seq % 2, 1u);
    EXPECT_EQ(sent->raw, host::encode::dropStart(sent->seq, kObject, 0x11, 17, 23, 5));
}

} // namespace integration
