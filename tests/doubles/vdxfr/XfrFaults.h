#pragma once
// The double's injected faults, kept by call kind, for both of its sides: the requests that the module
// makes (XfrDouble.cpp) and the callbacks that the server's side calls (XfrDoubleServer.cpp) count their
// calls and pick their faults the same way. Not locked: each side uses its table under its own lock.
#include <cstdint>
#include <vector>

#include "doubles/vdxfr/XfrDoubleControl.h"

class XfrFaultTable {
public:
    void add(const XfrDoubleFault& fault) { faults.push_back(Entry{fault}); }
    void clear() { faults.clear(); }

    // The fault that answers this call of `kind` (all zeros when none does); counts the call in every
    // fault of that kind, so that each skips and affects the calls of its own kind.
    XfrDoubleFault take(uint32_t kind) {
        XfrDoubleFault chosen{};
        bool found = false;
        for (Entry& e : faults) {
            if (e.fault.call != kind) continue;
            const uint32_t n = ++e.seen;
            if (!found && n > e.fault.skip && (e.fault.times == 0 || n <= e.fault.skip + e.fault.times)) {
                chosen = e.fault;
                found = true;
            }
        }
        return chosen;
    }

private:
    struct Entry {
        XfrDoubleFault fault;
        uint32_t seen = 0;
    };
    std::vector<Entry> faults;
};
