#pragma once
// The server's pull of one object dropped into the session, one request at a time through the VDXFR.dll
// double's callback side, so that a fault can come between any two requests: the descriptor, then for
// each file an open, reads of 64 KiB until one gives no bytes, and a close.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "doubles/vdxfr/XfrDoubleServer.h"

namespace proof {

class StepwisePull {
public:
    explicit StepwisePull(uint64_t object) : object_(object) {}

    // Asks the next request; false once the pull is done or an answer failed.
    bool step();
    // Steps until done; false when an answer failed.
    bool all();

    uint32_t requests() const { return requests_; }
    uint32_t replies() const {
        return replies_;
    } // over every request: one each when the module kept its word
    bool failed() const { return failed_; }
    // The stream the server has open now (0 when none), and the item it belongs to.
    uint64_t openStream() const { return stream_; }
    const std::vector<std::wstring>& names() const { return names_; }
    const std::vector<std::string>& contents() const { return contents_; } // by item; empty for folders

    // One more request outside the pull (counted with it): the answer, or nothing when the callback did
    // not return.
    XfrServerAnswer getDescriptor();
    XfrServerAnswer open(uint32_t index);
    XfrServerAnswer read(uint64_t stream);

private:
    bool count(uint32_t status, const XfrServerAnswer& answer);

    uint64_t object_;
    uint32_t requests_ = 0;
    uint32_t replies_ = 0;
    bool failed_ = false;
    bool described_ = false;
    bool done_ = false;
    std::vector<uint32_t> attributes_;
    std::vector<std::wstring> names_;
    std::vector<std::string> contents_;
    uint32_t item_ = 0; // the next item to open, or the one open
    uint64_t stream_ = 0;
    bool readToEnd_ = false;
};

} // namespace proof
