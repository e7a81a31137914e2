#pragma once
// The server's side of a drop into the session: while the drop waits for "DropStart"'s answer, the
// server reads the dropped object through the VDXFR.dll double, which calls the module's callbacks from
// threads of its own: the descriptor, then every file in chunks of 64 KiB (host::pullObject), kept here
// for the tests to compare.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "doubles/vdxfr/XfrDoubleServer.h"
#include "host/ServerPull.h"

namespace client_tests {

struct PullLog {
    uint32_t requests = 0;
    uint32_t replies = 0;
    bool failed = false;               // an answer failed, or a request got other than one reply
    std::vector<std::wstring> names;   // by item, as the descriptor names them
    std::vector<std::string> contents; // by item; empty for folders
    std::vector<uint64_t> streams;     // every stream it opened, in order
};

// Stops at the first answer that fails, and once `gone` is set (its session has gone) it sends nothing
// more: the streams it opened then stay open. `afterEach` sees the number of requests answered so far.
PullLog pull(uint64_t key, const std::function<void(uint32_t requestsSoFar)>& afterEach = {},
             const std::atomic<bool>* gone = nullptr);

// One request of a pull and what came back.
using PullStep = host::PullStep;

// Sees every request with the number asked so far and says whether the pull goes on. A pull that goes
// on past a failed answer reads its stream again, or goes to the next file after a failed open.
using PullWatch = std::function<bool(uint32_t requestsSoFar, const PullStep& step)>;

// As `pull`, with `statAndRewind` asking each opened stream's size and seeking it to 0 before it is read.
PullLog pullWatched(uint64_t key, bool statAndRewind, const PullWatch& watch);

} // namespace client_tests
