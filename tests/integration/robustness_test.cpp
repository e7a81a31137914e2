// A bounded, seeded run of damaged channel messages through the real module's receive path. It runs in a
// process of its own, so that no callback of another test is registered and a crash fails only this test.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "integration/DndExports.h"
#include "integration/ExportSteps.h"
#include "integration/Isolated.h"
#include "integration/MessageMutator.h"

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

// Accepted means: passes this test's own copy of the receive rules (passesValidation). The module's answers
// are then checked against that prediction message by message: an accepted Syn is answered by exactly one
// Ack with the intersected list, an accepted Ack by one Com with its own entries, anything else (and every
// rejected message) by nothing. The negotiated features, seen through DND_IsSupported, must follow the
// accepted Coms and Acks only, and each accepted Com runs the connected callback once (one open).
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
    ASSERT_NO_FATAL_FAILURE(completeHandshake(h.engine(), peer));
    ASSERT_EQ(api.isSupported(), kDndSuccess) << "no policy may forbid drag and drop in the test prefix";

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
            const bool supported = api.isSupported() == kDndSuccess;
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

    // A fresh handshake and a request round trip still work, and the close that follows finds nobody waiting.
    ASSERT_NO_FATAL_FAILURE(completeHandshake(h.engine(), peer));
    EXPECT_EQ(api.isSupported(), kDndSuccess);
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
