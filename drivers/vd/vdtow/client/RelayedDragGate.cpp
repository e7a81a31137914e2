/*
 * Tracks one relayed drag at a time in an atomic state that goes Idle, Accepted, PressQueued,
 * Running and back to Idle. tryAccept makes the first step on the delivering thread, and the
 * source-proxy thread makes the others. Busy scopes and local drags are counted beside it and only
 * keep a new drag from being accepted.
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
std::atomic<int> localDrags{0};
std::atomic<uint64_t> localDragSeenAt{0};

} // namespace

Refusal tryAccept() {
    if (busyScopes.load() > 0) return Refusal::ThreadBusy;
    if (localDrags.load() > 0 && GetTickCount64() - localDragSeenAt.load() < kLocalDragSilenceMs)
        return Refusal::LocalDrag;
    int current = Idle;
    // A failed exchange puts the state it found into `current`, so the refusal names that very
    // state.
    if (!state.compare_exchange_strong(current, Accepted))
        return current == Running ? Refusal::DragRunning : Refusal::DragPending;
    // Read by the source-proxy thread only after the hand-over that follows.
    acceptedAt = GetTickCount64();
    return Refusal::None;
}

void pressSynthesised() {
    int accepted = Accepted;
    state.compare_exchange_strong(accepted, PressQueued);
}

bool takeSynthesisedPress() {
    int queued = PressQueued;
    return state.compare_exchange_strong(queued, Running);
}

bool unfinished() {
    return state.load() != Idle;
}

uint32_t msUntilExpiry() {
    const uint64_t waited = GetTickCount64() - acceptedAt.load();
    // After 1200 ms, 3800 are left; from 5000 on, the subtraction would wrap, hence the 0.
    return waited >= kPendingExpiryMs ? 0 : static_cast<uint32_t>(kPendingExpiryMs - waited);
}

void end() {
    state = Idle;
}

void localDragEntered() {
    // Time before count: whoever sees the new count also sees a fresh time.
    localDragSeenAt = GetTickCount64();
    ++localDrags;
}

void localDragMoved() {
    localDragSeenAt = GetTickCount64();
}

void localDragLeft() {
    --localDrags;
}

} // namespace RelayedDragGate

SourceProxyBusyScope::SourceProxyBusyScope() {
    ++RelayedDragGate::busyScopes;
}

SourceProxyBusyScope::~SourceProxyBusyScope() {
    --RelayedDragGate::busyScopes;
}
