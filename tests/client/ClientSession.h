#pragma once
// The client layer inside the module, driven end to end: this program links the module's own objects, and
// the test host plays the engine around their Load, so the real DND_ functions speak to the engine double
// and the server peer. The module's process-wide objects outlive every close, so all tests of this process
// share one session and assert only what their own steps change.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "client/ClientCensus.h"
#include "host/EngineHost.h"
#include "host/ServerPeer.h"

namespace client_tests {

using namespace std::chrono_literals;

inline const std::vector<uint8_t> kAllFeatures = {1, 2, 3, 4, 5, 6, 7};

class ClientSession {
public:
    static ClientSession& get();

    host::EngineHost& host() { return host_; }
    host::EngineDouble& engine() { return host_.engine(); }
    host::ServerPeer& peer() { return peer_; }

    void ensureOpen();
    void close();
    // The server's Syn with these features, the module's Ack, the server's Com, handled to the end.
    void handshake(const std::vector<uint8_t>& features = kAllFeatures);
    // Every feature negotiated, once for the process unless a test negotiated fewer since.
    void ensureAllFeatures();
    void resetScripts();

private:
    ClientSession();
    host::EngineHost host_;
    host::ServerPeer peer_;
    bool open_ = false;
    bool allFeatures_ = false;
};

// Fixture of the tests that need the engine: the module is loaded and open when a test starts.
class ClientSessionTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // All features negotiated and the client's source-proxy window up.
    void ensureClientRunning();
    // All features negotiated and the client configured with every data format agreed, as a server that
    // registered 15, 0xD002 and 0xD003 leaves it.
    void agreeOnEveryFormat();
    // The server answers every drag start with its feedback copy, as the server of a drop into the session
    // does.
    void answerDragStartsWithCopy();

    ClientSession& session() { return ClientSession::get(); }
    host::EngineDouble& engine() { return session().engine(); }
    host::ServerPeer& peer() { return session().peer(); }
};

// Waits, within `bound`, until the client holds no reader, local stream or stream proxy: the last
// callback of the double may still be letting go of its reader on the double's own thread, and nothing
// signals that moment. `census` keeps the last counts; false when they were not all 0 in time.
bool waitForEmptyCensus(ClientCensus* census, std::chrono::milliseconds bound = std::chrono::seconds(5));
// The same for the counts `wanted`.
bool waitForCensus(const ClientCensus& wanted, ClientCensus* census,
                   std::chrono::milliseconds bound = std::chrono::seconds(5));

} // namespace client_tests
