/*
 * Keeps the relayed drag's state in atomics instead of a lock, so neither thread blocks on the
 * other; the normal path is Idle, Accepted, PressQueued, Running and back to Idle.
 */
#include "client/RelayedDragGate.h"

#include <windows.h>

#include <atomic>

namespace RelayedDragGate {
namespace {

enum State : int { Idle, Accepted, PressQueued, Running };

std::atomic<int> state{Idle};
std::atomic<uint64_t> acceptedAt{0};
std::atomic<int> busyScopes{0};

} // namespace

Refusal tryAccept() {
    if (busyScopes.load() > 0) return Refusal::ThreadBusy;
    int current = state.load();
    if (current == Running) return Refusal::DragRunning;
    const uint64_t now = GetTickCount64();
    // An accept at tick 10000 blocks others up to tick 14999; at 15000 it may be replaced. Running
    // never expires.
    if (current != Idle && now - acceptedAt.load() < kPendingExpiryMs) return Refusal::DragPending;
    // On failure the exchange loads the state that won into `current`, which selects the refusal.
    if (!state.compare_exchange_strong(current, Accepted))
        return current == Running ? Refusal::DragRunning : Refusal::DragPending;
    acceptedAt = now;
    return Refusal::None;
}

void settleAfterHandover() {
    int accepted = Accepted;
    // Leaves PressQueued and Running untouched.
    state.compare_exchange_strong(accepted, Idle);
}

void pressSynthesised() {
    int accepted = Accepted;
    state.compare_exchange_strong(accepted, PressQueued);
}

bool takeSynthesisedPress() {
    int queued = PressQueued;
    return state.compare_exchange_strong(queued, Running);
}

void end() {
    state = Idle;
}

} // namespace RelayedDragGate

SourceProxyBusyScope::SourceProxyBusyScope() {
    ++RelayedDragGate::busyScopes;
}

SourceProxyBusyScope::~SourceProxyBusyScope() {
    --RelayedDragGate::busyScopes;
}
