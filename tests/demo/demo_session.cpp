// Plays one session around the real vdtow.dll: the engine loads and opens the module, the server completes
// the handshake, and every message that crossed the channel is printed decoded before the module closes.
#include <cstdio>
#include <exception>
#include <string>

#include "host/EngineHost.h"
#include "host/ServerPeer.h"

namespace {

using namespace std::chrono_literals;

// A second client module of the session, talking to the server through the module's DND_ exports.
// It has nothing to say yet; its commands go here once the session is up.
void playOtherClientModule(host::EngineHost&, host::ServerPeer&) {}

std::string featureList(const std::vector<uint8_t>& ids) {
    std::string text;
    for (uint8_t id : ids) text += (text.empty() ? "" : ", ") + std::to_string(id);
    return text.empty() ? "none" : text;
}

int run() {
    host::EngineHost engineHost;  // bin/vlink_full
    host::ServerPeer server(engineHost.engine());

    if (int status = engineHost.load(); status != 0) {
        std::printf("Load failed: %d\n", status);
        return 1;
    }
    const uint32_t openStatus = engineHost.open();
    std::printf("open: status %u, channel %u\n", openStatus, engineHost.engine().options().channelNumber);
    if (openStatus != host::kStatusSuccess) return 1;

    server.startHandshake();
    const auto com = [&] {
        // The handshake is complete once the module has asked for the session window after the Com.
        return engineHost.engine().waitForRequest(
            0, [](const host::EngineRequest& r) { return r.infoClass == host::kClassSessionWindow; }, 5s);
    }();
    engineHost.engine().waitIdle(5s);

    playOtherClientModule(engineHost, server);
    engineHost.engine().waitIdle(5s);

    std::vector<uint8_t> negotiated;
    for (const auto& t : server.traffic()) {
        const host::PeerMessage m = host::decode(t.bytes);
        std::printf("%s %s\n", t.fromServer ? "server -> client:" : "client -> server:", host::describe(m).c_str());
        if (t.fromServer && m.id == host::kCom) negotiated = m.capIds();
    }
    std::printf("negotiated features: %s%s\n", featureList(negotiated).c_str(),
                com < 0 ? " (the module did not complete the handshake)" : "");
    using IsSupported = int32_t (*)();
    if (auto isSupported = reinterpret_cast<IsSupported>(
            reinterpret_cast<void*>(engineHost.exportOf("DND_IsSupported"))))
        std::printf("DND_IsSupported: %d\n", isSupported());
    std::printf("maximum data size: %u\n", engineHost.maxDataSize());

    const uint32_t closeStatus = engineHost.close();
    std::printf("close: status %u\n", closeStatus);
    return com >= 0 && closeStatus == host::kStatusSuccess ? 0 : 1;
}

}  // namespace

int main() {
    try {
        return run();
    } catch (const std::exception& e) {
        std::printf("demo failed: %s\n", e.what());
        return 1;
    }
}
