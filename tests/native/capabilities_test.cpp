/*
 * Checks how a received capability list is cut down to the ids both sides have. Helpers build
 * entries from bare ids and strip results back to ids, so that lists compare by value. Separate
 * tests pin what ids alone cannot show: whose reserved bytes survive, that the input stays
 * unchanged, and that entries compare by id.
 */
#include <gtest/gtest.h>

#include <vector>

#include "channel/wire/Capabilities.h"

namespace {

std::vector<CapabilityEntry> entriesOf(std::initializer_list<uint8_t> ids, uint8_t opaque = 0) {
    std::vector<CapabilityEntry> out;
    for (uint8_t id : ids)
        out.push_back(CapabilityEntry{id, {opaque, opaque}});
    return out;
}

std::vector<int> idsOf(const std::vector<CapabilityEntry>& entries) {
    std::vector<int> out;
    for (const CapabilityEntry& e : entries)
        out.push_back(e.id);
    return out;
}

struct IntersectionCase {
    const char* label;
    std::vector<uint8_t> own;
    std::vector<uint8_t> received;
    std::vector<int> shared;
};

const std::vector<uint8_t> kAllFeatures = {1, 2, 3, 4, 5, 6, 7};

TEST(CapabilityIntersection, Table) {
    // Expected lists are ascending and hold an id once, whatever the order or repeats of the
    // input: own 5, 1, 3 against received 3, 5 gives 3, 5.
    const IntersectionCase cases[] = {
        {"peer offers one more", kAllFeatures, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7}},
        {"peer list out of order", kAllFeatures, {7, 3, 1}, {1, 3, 7}},
        {"peer repeats an id", kAllFeatures, {2, 2, 5}, {2, 5}},
        {"nothing shared", {1, 2}, {3, 9}, {}},
        {"peer offers nothing", kAllFeatures, {}, {}},
        {"own list unsorted", {5, 1, 3}, {3, 5}, {3, 5}},
        {"only unknown ids", kAllFeatures, {0, 8, 255}, {}},
    };
    for (const IntersectionCase& c : cases) {
        std::vector<CapabilityEntry> own;
        for (uint8_t id : c.own)
            own.push_back(CapabilityEntry{id, {0, 0}});
        std::vector<CapabilityEntry> received;
        for (uint8_t id : c.received)
            received.push_back(CapabilityEntry{id, {9, 9}});
        // An empty received list comes with a count of 0 and a data() that may be null, so the
        // pointer must not be read then.
        EXPECT_EQ(idsOf(intersectCapabilities(own, received.data(), received.size())), c.shared) << c.label;
    }
}

TEST(CapabilityIntersection, KeepsOwnOpaqueBytes) {
    // Own entries carry 0 and received ones 0x5A, so a result copied from the wrong list shows.
    const std::vector<CapabilityEntry> received = entriesOf({4, 2}, 0x5A);
    for (const CapabilityEntry& e :
         intersectCapabilities(entriesOf({2, 4}), received.data(), received.size())) {
        EXPECT_EQ(e.reserved[0], 0);
        EXPECT_EQ(e.reserved[1], 0);
    }
}

TEST(CapabilityIntersection, ReceivedListIsNotModified) {
    const std::vector<CapabilityEntry> received = entriesOf({7, 3, 1});
    // Sorting the caller's buffer in place would turn 7, 3, 1 into 1, 3, 7.
    intersectCapabilities(entriesOf({1, 3, 7}), received.data(), received.size());
    EXPECT_EQ(idsOf(received), (std::vector<int>{7, 3, 1}));
}

TEST(CapabilityEntry, ComparedByIdAlone) {
    const CapabilityEntry a{3, {0, 0}};
    // Differs from a only in its reserved bytes: == and < must agree that the two are duplicates.
    const CapabilityEntry b{3, {1, 2}};
    const CapabilityEntry c{4, {0, 0}};
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(a < c);
}

} // namespace
