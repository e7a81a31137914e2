/*
 * Finds the entries common to two lists by sorting both, dropping repeats and walking them in
 * step.
 */
#include "channel/wire/Capabilities.h"

#include <algorithm>

namespace {
std::vector<CapabilityEntry> sortedUnique(std::vector<CapabilityEntry> entries) {
    // Comparison looks at the id alone, so the stable sort makes the first of several equal ids
    // the one that survives, with its bytes 1-2.
    std::stable_sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    return entries;
}
} // namespace

std::vector<CapabilityEntry> intersectCapabilities(const std::vector<CapabilityEntry>& own,
                                                   const CapabilityEntry* received, size_t count) {
    const std::vector<CapabilityEntry> mine = sortedUnique(own);
    // With count 0 the pointer is never touched, so it may be null.
    const std::vector<CapabilityEntry> theirs =
        count == 0 ? std::vector<CapabilityEntry>{} : sortedUnique({received, received + count});

    std::vector<CapabilityEntry> shared;
    auto a = mine.begin();
    auto b = theirs.begin();
    while (a != mine.end() && b != theirs.end()) {
        // The smaller id advances: 1, 3, 4 against 3, 4, 7 yields 3, 4.
        if (*a < *b) {
            ++a;
        } else if (*b < *a) {
            ++b;
        } else {
            shared.push_back(*a);
            ++a;
            ++b;
        }
    }
    return shared;
}
