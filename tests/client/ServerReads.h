#pragma once
// The server's side of a drop into the session: while the drop waits for "DropStart"'s answer, the
// server reads the dropped object through the VDXFR.dll double, which calls the module's callbacks from
// threads of its own: the descriptor, then every file in chunks of 64 KiB.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

} // namespace client_tests
