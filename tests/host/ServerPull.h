#pragma once
// The server's side of a drop into the session: while the module's "DropStart" waits, the server reads
// the dropped object's file group descriptor and every file's contents through the data-transfer
// driver, which calls the module's callbacks. Here the test plays the driver: it calls the callbacks that
// the module registered with the VDXFR.dll double, on a thread of its own, and takes the bytes of every
// reply from the module's import of the reply functions.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace host {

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

// Reads everything of `object` through the module's callbacks, on a new thread in the multithreaded
// apartment, as the data-transfer driver would; returns when done.
PullResult pullDroppedObject(HMODULE module, uint64_t object);

} // namespace host
