#pragma once
// Steps that the export tests, the robustness run and the shared session use: the server's full
// handshake and one DropStart answered by the server peer.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "host/DndModule.h"
#include "host/ServerPeer.h"
#include "integration/BlockingCall.h"

namespace integration {

// Written by no export of the module: an out-argument still holding it was left untouched.
constexpr uint32_t kUntouched = 0xA5A5A5A5u;
constexpr uint8_t kUntouchedCount = 0xA5;
inline uint32_t* untouchedFormats() {
    return reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(0xA5A5A5A0u));
}

struct DropStartOutcome {
    DWORD effect = kUntouched;
    uint32_t result = kUntouched;
};

struct RegisterFormatOutcome {
    uint32_t status = kUntouched;
    uint32_t* formats = untouchedFormats();
    uint8_t count = kUntouchedCount;
};

constexpr uint64_t kObject = 0x1122334455667788ull;

std::unique_ptr<BlockingCall> startDropStart(const host::DndModule& api,
                                             std::shared_ptr<DropStartOutcome> out, uint64_t object = kObject,
                                             DWORD keyState = 1, DWORD x = 320, DWORD y = 240,
                                             DWORD effect = 7);
std::unique_ptr<BlockingCall> startRegisterFormat(const host::DndModule& api,
                                                  std::shared_ptr<RegisterFormatOutcome> out,
                                                  std::vector<uint32_t> formats);

// The server's Syn with all seven features, the module's Ack, the server's Com, handled to the end.
void completeHandshake(host::EngineDouble& engine, host::ServerPeer& peer);
// A DropStart from a thread of its own, answered by the server through the engine's delivery thread.
void dropStartRoundTrip(const host::DndModule& api, host::ServerPeer& peer, uint32_t effect, uint32_t result);

} // namespace integration
