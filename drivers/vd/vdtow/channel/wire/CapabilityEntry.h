#pragma once
#include <cstdint>

// One handshake list entry. Bytes 1-2 are opaque: zero when this side writes them, kept as they
// came when an entry is sent on again.
struct CapabilityEntry {
    uint8_t id;
    uint8_t reserved[2];
};
static_assert(sizeof(CapabilityEntry) == 3, "CapabilityEntry is 3 bytes on the wire");

inline bool operator<(const CapabilityEntry& a, const CapabilityEntry& b) {
    return a.id < b.id;
}
inline bool operator==(const CapabilityEntry& a, const CapabilityEntry& b) {
    return a.id == b.id;
}
