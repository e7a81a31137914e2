#pragma once
#include <cstddef>
#include <vector>

#include "channel/wire/CapabilityEntry.h"

// The features both sides have, in id order, each once. The peer's list may come in any order
// and with repeats. The result holds this side's entries, so their bytes 1-2 are this side's.
std::vector<CapabilityEntry> intersectCapabilities(const std::vector<CapabilityEntry>& own,
                                                   const CapabilityEntry* received, size_t count);
