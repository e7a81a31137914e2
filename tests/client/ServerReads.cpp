/*
 * Runs a pull of a dropped object and gathers names, contents, streams and counts into a PullLog.
 * pullWatched leaves the decision to continue to its watcher; pull supplies one that stops on a
 * bad answer or a lost session.
 */
#include "client/ServerReads.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace client_tests {

PullLog pullWatched(uint64_t key, bool statAndRewind, const PullWatch& watch) {
    PullLog log;
    host::PullSteps steps;
    steps.statAndRewind = statAndRewind;
    steps.watch = [&](const PullStep& step) {
        ++log.requests;
        log.replies += step.answer.replies;
        // Stays set even if the watcher continues and later answers succeed.
        if (!host::answeredWell(step)) log.failed = true;
        return watch(log.requests, step);
    };
    steps.item = [&](uint32_t, const FILEDESCRIPTORW& item) {
        log.names.emplace_back(item.cFileName);
        log.contents.emplace_back();
    };
    steps.opened = [&](uint32_t, uint64_t stream) { log.streams.push_back(stream); };
    steps.contents = [&](uint32_t index, const uint8_t* bytes, uint32_t size) {
        // Relies on `item` having added the entry for this index beforehand, in index order.
        log.contents[index].append(reinterpret_cast<const char*>(bytes), size);
    };
    // A descriptor that does not parse fails the pull too.
    if (!host::pullObject(XfrServer::get(), key, steps).empty()) log.failed = true;
    return log;
}

PullLog pull(uint64_t key, const std::function<void(uint32_t requestsSoFar)>& afterEach,
             const std::atomic<bool>* gone) {
    return pullWatched(key, false, [&](uint32_t requests, const PullStep& step) {
        EXPECT_EQ(step.status, 0u) << "a callback did not return within its bound";
        // Runs before `gone` is read, so a session ended inside it stops the pull at this very
        // request.
        if (afterEach) afterEach(requests);
        return host::answeredWell(step) && !(gone != nullptr && gone->load());
    });
}

} // namespace client_tests
