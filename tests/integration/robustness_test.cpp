// A bounded, seeded run of damaged channel messages through the real module's receive path. It runs in a
// process of its own, so that no callback of another test is registered and a crash fails only this test.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "host/ExplorerFolder.h"
#include "integration/ClientWindows.h"
#include "integration/DndExports.h"
#include "integration/ExportSteps.h"
#include "integration/Isolated.h"
#include "integration/MessageMutator.h"
#include "integration/PolicyValue.h"

namespace integration {
namespace {

uint64_t settingOr(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

bool allSeven(const std::vector<uint8_t>& ids) {
    for (uint8_t id = 1; id <= 7; ++id)
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) return false;
    return true;
}

std::vector<uint8_t> idsOf(const std::vector<host::Capability>& caps) {
    std::vector<uint8_t> ids;
    for (const auto& c : caps)
        ids.push_back(c.id);
    return ids;
}

size_t sessionWindowQueries(const host::EngineDouble& engine) {
    const auto requests = engine.requests();
    return static_cast<size_t>(
        std::count_if(requests.begin(), requests.end(),
                      [](const host::EngineRequest& r) { return r.infoClass == host::kClassSessionWindow; }));
}

struct Figures {
    uint64_t tried = 0, accepted = 0, viaNetworkThread = 0, answered = 0, comsAccepted = 0, exceptions = 0,
             mismatches = 0;
};

// Reports the first few mismatches in full; the rest are only counted.
void mismatch(Figures& f, const MutatedMessage& m, const std::string& what) {
    if (++f.mismatches <= 10)
        ADD_FAILURE() << what << " after message " << f.tried << " (from " << host::commandName(m.baseKind)
                      << "," << m.mutations << "): " << host::describe(m.bytes);
}

// Relayed drags that the module started: each sends the server its first feedback.
size_t relayedDragsStarted(const host::ServerPeer& peer) {
    const auto received = peer.received();
    return static_cast<size_t>(
        std::count_if(received.begin(), received.end(),
                      [](const host::PeerMessage& m) { return m.id == host::kSendFeedback; }));
}

// Accepted means: passes this test's own copy of the receive rules (passesValidation). The module's answers
// are then checked against that prediction message by message: an accepted Syn is answered by exactly one
// Ack with the intersected list, an accepted Ack by one Com with its own entries, anything else (and every
// rejected message) by nothing. The negotiated features, seen through DND_IsSupported, must follow the
// accepted Coms and Acks only, and each accepted Com runs the connected callback once (one open).
//
// The drag-and-drop client stays off for the damaged messages: the user policy forbids drag and drop
// except around the test's own DND_IsSupported calls, so no accepted Com starts it, and no accepted
// DragStart becomes a real drag on the desktop. A short phase with the client started follows.
TEST(DISABLED_Isolated, ReceivePathRobustness) {
    ISOLATED_ONLY();
    const uint64_t seed = settingOr("VDTOW_ROBUSTNESS_SEED", 0x5EED2024);
    const uint64_t total = settingOr("VDTOW_ROBUSTNESS_MESSAGES", 200000);
    constexpr uint64_t kNetworkEvery = 25;
    constexpr uint64_t kCheckpointEvery = 1000;

    host::EngineHost h;
    host::ServerPeer peer(h.engine());
    ASSERT_EQ(h.load(), 0);
    ASSERT_EQ(h.open(), host::kStatusSuccess);
    const host::DndModule api(h);
    ASSERT_TRUE(api.missing().empty());
    std::optional<PolicyValue> clientOff(std::in_place, HKEY_CURRENT_USER, 0);
    // Deliveries have all returned whenever the test asks, so no connected callback sees the policy on.
    const auto supportedWithPolicyOn = [&] {
        clientOff.reset();
        const bool supported = api.isSupported() == kDndSuccess;
        clientOff.emplace(HKEY_CURRENT_USER, 0);
        return supported;
    };
    ASSERT_NO_FATAL_FAILURE(completeHandshake(h.engine(), peer));
    ASSERT_TRUE(supportedWithPolicyOn()) << "no policy may forbid drag and drop in the test prefix";
    ASSERT_EQ(waitForSourceProxyWindow(std::chrono::milliseconds(0)), nullptr) << "the client did not start";

    // The peer only records from here on: the module's Acks must not start handshakes of their own.
    peer.setAnswerAck(false);
    peer.clearReceived();
    h.engine().clearRequests();
    h.engine().clearWrites();
    const auto arrival = h.engine().callback();
    ASSERT_NE(arrival, nullptr);
    const uint16_t channel = h.engine().options().channelNumber;

    std::vector<uint8_t> negotiated = {1, 2, 3, 4, 5, 6, 7};
    uint64_t comsSinceCheckpoint = 0;
    Figures f;
    MessageMutator mutator(seed);
    const auto started = std::chrono::steady_clock::now();

    for (; f.tried < total; ++f.tried) {
        const MutatedMessage m = mutator.next();
        const bool accepted = passesValidation(m.bytes);
        const uint8_t id = m.bytes.empty() ? 0 : m.bytes[0];
        if (f.tried % kNetworkEvery == 0) {
            ++f.viaNetworkThread;
            h.engine().deliver(m.bytes);
            if (!h.engine().waitIdle(std::chrono::seconds(10))) {
                mismatch(f, m, "the delivery thread did not return");
                break;
            }
        } else {
            try {
                arrival(h.engine().engineContext(), channel, m.bytes.data(),
                        static_cast<uint16_t>(m.bytes.size()));
            } catch (...) {
                ++f.exceptions;
                mismatch(f, m, "an exception left the data-arrival callback");
            }
        }

        const bool answers = accepted && (id == host::kSyn || id == host::kAck);
        const size_t written = peer.receivedCount();
        if (written != (answers ? 1u : 0u)) {
            mismatch(f, m, "the module wrote " + std::to_string(written) + " message(s)");
        } else if (answers) {
            ++f.answered;
            const host::PeerMessage in = host::decode(m.bytes);
            const uint8_t answerId = id == host::kSyn ? host::kAck : host::kCom;
            const auto out = peer.waitFor(answerId, std::chrono::milliseconds(0));
            if (!out) {
                mismatch(f, m, std::string("the answer is not a ") + host::commandName(answerId));
            } else if (id == host::kSyn
                           ? out->capIds() != ackIdsFor(in.caps) || out->length != 12 + 3 * out->caps.size()
                           : out->caps != in.caps) {
                mismatch(f, m, "unexpected answer " + host::describe(*out));
            } else if (out->seq % 2 != 1) {
                mismatch(f, m, "an even sequence number in " + host::describe(*out));
            }
        }
        peer.clearReceived();

        if (accepted) {
            ++f.accepted;
            if (id == host::kCom || id == host::kAck) negotiated = idsOf(host::decode(m.bytes).caps);
            if (id == host::kCom) {
                ++f.comsAccepted;
                ++comsSinceCheckpoint;
            }
        }
        const bool checkpoint = f.tried % kCheckpointEvery == kCheckpointEvery - 1;
        if (id == host::kCom || id == host::kAck || checkpoint) {
            const bool supported = supportedWithPolicyOn();
            if (supported != allSeven(negotiated))
                mismatch(f, m,
                         std::string("DND_IsSupported ") + (supported ? "succeeds" : "fails") +
                             " against the features of the last accepted handshake");
        }
        if (checkpoint) {
            const size_t queries = sessionWindowQueries(h.engine());
            if (queries != comsSinceCheckpoint)
                mismatch(f, m,
                         "the connected callback ran " + std::to_string(queries) + " times for " +
                             std::to_string(comsSinceCheckpoint) + " accepted Com(s)");
            comsSinceCheckpoint = 0;
            h.engine().clearRequests();
            h.engine().clearWrites();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("robustness: seed 0x%" PRIx64 ", %" PRIu64 " messages tried, %" PRIu64 " accepted, %" PRIu64
                " rejected, %" PRIu64 " answered (Ack or Com), %" PRIu64 " Coms accepted, %" PRIu64
                " through the network thread, %" PRIu64 " exceptions, %" PRIu64 " mismatches, %.1f s\n",
                seed, f.tried, f.accepted, f.tried - f.accepted, f.answered, f.comsAccepted,
                f.viaNetworkThread, f.exceptions, f.mismatches, seconds);
    std::fflush(stdout);
    EXPECT_EQ(f.tried, total);
    EXPECT_EQ(f.exceptions, 0u);
    EXPECT_EQ(f.mismatches, 0u);

    EXPECT_TRUE(sourceProxyWindows().empty()) << "a damaged Com started the client";

    // A fresh handshake starts the client; a request round trip still works.
    clientOff.reset();
    peer.setAnswerAck(true);
    ASSERT_NO_FATAL_FAILURE(completeHandshake(h.engine(), peer));
    EXPECT_EQ(api.isSupported(), kDndSuccess);
    const HWND proxy = waitForSourceProxyWindow(std::chrono::seconds(5));
    ASSERT_NE(proxy, nullptr) << "the client did not start";
    ASSERT_NO_FATAL_FAILURE(dropStartRoundTrip(api, peer, 1, 0));

    // A short phase of damaged messages with the client started: the receive path keeps returning, and
    // however many DragStarts pass, at most one real drag runs (later ones are refused while it does).
    peer.setAnswerAck(false);
    peer.clearReceived();
    const uint64_t withClient = settingOr("VDTOW_ROBUSTNESS_CLIENT_MESSAGES", 2000);
    uint64_t dragStartsAccepted = 0;
    for (uint64_t i = 0; i < withClient; ++i) {
        const MutatedMessage m = mutator.next();
        if (passesValidation(m.bytes) && !m.bytes.empty() && m.bytes[0] == host::kDragStart)
            ++dragStartsAccepted;
        h.engine().deliver(m.bytes);
        ASSERT_TRUE(h.engine().waitIdle(std::chrono::seconds(10))) << "the delivery thread did not return";
    }
    std::printf("robustness with the client started: %" PRIu64 " messages, %" PRIu64
                " DragStarts accepted, %zu relayed drag(s) started\n",
                withClient, dragStartsAccepted, relayedDragsStarted(peer));
    std::fflush(stdout);
    EXPECT_LE(relayedDragsStarted(peer), 1u);
    // The source-proxy window shows from a relayed drag's start to its end.
    if (relayedDragsStarted(peer) == 1 || IsWindowVisible(proxy)) {
        host::mouseButton(false); // ends the one relayed drag, wherever the cursor is
        EXPECT_TRUE(peer.waitFor(host::kDragComplete, std::chrono::seconds(10)))
            << "the relayed drag did not end";
    }
    ASSERT_NO_FATAL_FAILURE(completeHandshake(h.engine(), peer));
    ASSERT_NO_FATAL_FAILURE(dropStartRoundTrip(api, peer, 1, 0));
    BlockingCall close([&h] { return static_cast<int32_t>(h.close()); });
    ASSERT_TRUE(close.finishedWithin(std::chrono::seconds(10))) << "the close hangs";
    EXPECT_EQ(close.result(), static_cast<int32_t>(host::kStatusSuccess));
}

TEST(Robustness, ReceivePathSurvivesDamagedMessages) {
    EXPECT_EQ(runIsolated("ReceivePathRobustness"), 0);
}

} // namespace
} // namespace integration
