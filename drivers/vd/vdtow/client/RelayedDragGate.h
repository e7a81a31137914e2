#pragma once
// Whether a server drag start may become a local drag now. The thread that delivers channel data accepts
// a drag start and posts it to the source-proxy thread; from then on only that thread ends the drag: when
// its press cannot be synthesised, when the press never arrives, when the local drag cannot start, or
// when the local drag has ended. One drag at a time: while one is pending or running, while the
// source-proxy thread waits for the server, and while a local drag is over one of the client's drop
// targets, a drag start is refused.
#include <cstdint>

namespace RelayedDragGate {

enum class Refusal : uint32_t {
    None = 0,
    DragPending = 1, // accepted earlier, its press not yet arrived
    DragRunning = 2, // DoDragDrop runs
    ThreadBusy = 3,  // a drop or a data-transfer call runs on the source-proxy thread
    LocalDrag = 4,   // a local drag is over the session window or a seamless window
};

// An accepted drag whose press has not arrived by then is given up.
inline constexpr uint32_t kPendingExpiryMs = 5000;

// Delivering thread: takes a new drag start, or says why not.
Refusal tryAccept();

// Source-proxy thread. The press that starts the accepted drag has been queued.
void pressSynthesised();
// On a left-button press: true only for the press of an accepted drag, which then runs until `end`. Any
// other press starts nothing.
bool takeSynthesisedPress();
// Whether a drag is accepted and not yet ended; only the source-proxy thread ends one, so the answer holds
// there until it does.
bool unfinished();
// How long the accepted drag may still wait for its press; 0 once that time is over.
uint32_t msUntilExpiry();
// The accepted or running drag is over.
void end();

// A local drag over a drop target that has not moved for this long is taken as gone: a source that dies
// mid-drag never sends DragLeave, and OLE calls DragOver often while a drag is still alive.
inline constexpr uint64_t kLocalDragSilenceMs = 3000;

// Drop targets, between a local drag's DragEnter and its DragLeave or Drop, and on each DragOver.
void localDragEntered();
void localDragMoved();
void localDragLeft();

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
