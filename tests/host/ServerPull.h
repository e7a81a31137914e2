#pragma once
// The server's side of a drop into the session: while the module's "DropStart" waits, the server reads
// the dropped object's file group descriptor and every file's contents through the data-transfer
// driver, which calls the module's callbacks. Here the VDXFR.dll double's server side plays the driver:
// it calls the callbacks that the module registered with it, each on a thread of its own, and keeps the
// module's reply to each.
#include <windows.h>

#include <shlobj.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "doubles/vdxfr/XfrDoubleServer.h"

namespace host {

// The bytes each of the server's reads asks for, unless told otherwise.
inline constexpr uint32_t kPullChunk = 64 * 1024;

struct PulledItem {
    std::wstring name; // as the descriptor names it, relative to the dropped item's folder
    bool directory = false;
    uint64_t size = 0;  // bytes read from its stream
    std::string sha256; // of those bytes
};

struct PullResult {
    HRESULT descriptorResult = E_FAIL;
    std::vector<PulledItem> items;
    std::string error; // empty when every step was answered with success
};

// Reads everything of `object` through the callbacks of `module` (the VDXFR.dll beside it plays the
// driver), as the data-transfer driver would, and stops at the first request not answered with success;
// returns when done. Each read asks for `chunk` bytes.
PullResult pullDroppedObject(HMODULE module, uint64_t object, uint32_t chunk = kPullChunk);

// One request of a pull and what came back.
struct PullStep {
    uint32_t kind;   // XfrDoubleCallKind of the callback asked
    uint32_t status; // as the double's server functions return it
    XfrServerAnswer answer;
};

// The callback returned, exactly one reply came, and it was a success.
inline bool answeredWell(const PullStep& step) {
    return step.status == 0 && step.answer.replies == 1 && SUCCEEDED(step.answer.hr);
}

// What one pull does and tells its caller as it goes.
struct PullSteps {
    // Sees every request and says whether the pull goes on. A pull that goes on past a failed answer
    // reads its stream again, or goes to the next file after a failed open; a failed descriptor ends it.
    std::function<bool(const PullStep& step)> watch;
    // Every item of the descriptor, all of them before the first file is opened.
    std::function<void(uint32_t index, const FILEDESCRIPTORW& item)> item;
    // Each file's stream, once its open was answered with success.
    std::function<void(uint32_t index, uint64_t stream)> opened;
    // Each piece of a file's contents, in order.
    std::function<void(uint32_t index, const uint8_t* bytes, uint32_t size)> contents;
    // Each opened stream's size asked and the stream sought to 0 before it is read.
    bool statAndRewind = false;
    // The bytes each read asks for.
    uint32_t chunk = kPullChunk;
};

// The server's reads of one dropped object: the descriptor, then each file (what is not a folder) opened,
// read to its end in chunks of `steps.chunk` bytes and closed. Returns what was wrong with a descriptor that
// came with success, or nothing.
std::string pullObject(XfrServer& server, uint64_t object, const PullSteps& steps);

} // namespace host
