#pragma once
// One session of the real vdtow.dll for the test process: the host loads the built DLL by its path and
// plays the engine around it, the server peer completes the handshake, and the module's client runs on the
// suite's desktop with the session window shown at a known place and registered as a drop target.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>

#include "host/EngineHost.h"
#include "host/ServerPeer.h"

namespace proof {

using namespace std::chrono_literals;

class DllSession {
public:
    static DllSession& get();
    // Loaded, opened and handshaken at the first call; a session lost since is renewed.
    void ensure();

    host::EngineHost& host() { return host_; }
    host::EngineDouble& engine() { return host_.engine(); }
    host::ServerPeer& peer() { return peer_; }
    HWND sessionWindow() { return host_.engine().sessionWindow(); }
    POINT sessionCentre();
    HWND sourceProxy() const { return proxy_; }

    // The session goes: the engine closes the channel, or reports the disconnect (set-information class 6).
    void close();
    void disconnect();
    bool lost() const { return lost_; }
    // A new session after a lost one: the engine closes the channel (when it has not) and opens it again,
    // the server completes the handshake and agrees on the formats. Nothing when the session still runs.
    void renew();

private:
    DllSession();
    void start();
    void handshake();

    host::EngineHost host_;
    host::ServerPeer peer_;
    HWND proxy_ = nullptr;
    bool loaded_ = false;
    bool open_ = false;
    bool lost_ = true;
};

// Runs the current test in a child process of its own (this exe, filtered to the test, with a marker in its
// environment) and returns the child's exit code: the module's sessions add up within one process, so each
// row of a table gets a process, and a failed row leaves nothing behind for the next one. In the child,
// returns -1 at once: the caller runs the test there.
int runInOwnProcess(DWORD timeoutMs);

} // namespace proof
