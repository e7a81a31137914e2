#pragma once
// The one engine, module and server of the test process. The module's process-wide objects outlive every
// close, so all tests of this process share one loaded module and assert only what their own steps change.
#include <gtest/gtest.h>

#include <chrono>

#include "host/EngineHost.h"
#include "host/ServerPeer.h"

namespace integration {

using namespace std::chrono_literals;

class Session {
public:
    static Session& get();

    host::EngineHost& host() { return host_; }
    host::EngineDouble& engine() { return host_.engine(); }
    host::ServerPeer& peer() { return peer_; }

    void ensureOpen();
    void markClosed() { open_ = false; }
    void markOpen() { open_ = true; }
    // Runs the server's handshake with all seven features, once for the process unless a test has
    // negotiated fewer since.
    void ensureHandshake();
    // Back to the default script between tests.
    void resetScripts();

private:
    Session();
    host::EngineHost host_;
    host::ServerPeer peer_;
    bool open_ = false;
    bool handshakeDone_ = false;
};

// Fixture of the shared-module tests: the module is loaded and open when a test starts.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Session& session() { return Session::get(); }
    host::EngineHost& host() { return session().host(); }
    host::EngineDouble& engine() { return session().engine(); }
    host::ServerPeer& peer() { return session().peer(); }
    // Closes and opens again, so a test sees the open's requests.
    void reopen();
};

// A DND_ export of the loaded module, as a typed pointer; null when the module lacks it.
template <typename F> F dndExport(host::EngineHost& h, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(h.exportOf(name)));
}

} // namespace integration
