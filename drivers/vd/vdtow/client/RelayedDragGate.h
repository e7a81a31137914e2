#pragma once
// Whether the source-proxy window thread can take a server drag start now. The thread that delivers
// channel data hands a drag start over with a sent message and waits for it; it must never wait on a
// source-proxy thread that is itself waiting for data only the delivering thread can bring (a running
// relayed drag reading remote files, a drop waiting for its reply). So a drag start is taken only when
// no relayed drag is pending or running and nothing holds the thread busy; otherwise it is refused.
#include <cstdint>

namespace RelayedDragGate {

enum class Refusal : uint32_t {
    None = 0,
    DragPending = 1, // accepted earlier, its press not yet arrived
    DragRunning = 2, // DoDragDrop runs
    ThreadBusy = 3,  // a drop or a data-transfer call runs on the source-proxy thread
};

// A pending drag whose press never arrived stops blocking new drag starts after this long.
inline constexpr uint64_t kPendingExpiryMs = 5000;

// Delivering thread: takes a new drag start, or says why not.
Refusal tryAccept();
// Delivering thread, after the handover returned: a drag whose press was not synthesised is over.
void settleAfterHandover();

// Source-proxy thread: the press that starts the accepted drag has been queued.
void pressSynthesised();
// Source-proxy thread, on a left-button press: true only for the press of an accepted drag, which then
// runs until `end`. Any other press starts nothing.
bool takeSynthesisedPress();
// The accepted or running drag is over.
void end();

} // namespace RelayedDragGate

// Marks the source-proxy thread busy for a scope: a drop waiting for the server's reply, or a call into
// the data-transfer driver.
class SourceProxyBusyScope {
public:
    SourceProxyBusyScope();
    ~SourceProxyBusyScope();
    SourceProxyBusyScope(const SourceProxyBusyScope&) = delete;
    SourceProxyBusyScope& operator=(const SourceProxyBusyScope&) = delete;
};
