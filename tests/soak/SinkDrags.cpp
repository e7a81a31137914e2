/*
 * Runs one drag through host::dragIntoSink and turns its outcome into non-fatal gtest failures, so
 * the caller goes on after a failed drag unless it checks for failures.
 */
#include "soak/SinkDrags.h"

#include <gtest/gtest.h>

#include <chrono>

#include "host/SinkDrag.h"

namespace soak {

using namespace std::chrono_literals;

void plainDragIntoSink(const std::wstring& name, POINT sinkAt) {
    local_source::GroupItem item;
    item.name = L"plain.txt";
    item.bytes = "a local application's own file";
    plainDragIntoSink(name, sinkAt, {item}, {}, 60s, nullptr);
}

void plainDragIntoSink(const std::wstring& name, POINT sinkAt,
                       const std::vector<local_source::GroupItem>& items,
                       const host::DropSinkOptions& options, std::chrono::milliseconds bound,
                       std::string* report) {
    host::SinkDragScript script;
    script.name = name;
    // The lambda holds its own copy of the items, so it does not depend on the caller's vector.
    script.object = [items] { return local_source::fileGroupObject(items); };
    script.sink = options;
    script.sinkAt = sinkAt;
    script.timeout = bound;
    const host::SinkDragOutcome outcome = host::dragIntoSink(script);
    for (const std::string& failure : outcome.failures)
        ADD_FAILURE() << failure;
    EXPECT_EQ(outcome.result, DRAGDROP_S_DROP);
    // The sink returns 0 only once its Drop has run; its one-minute timeout gives 1.
    EXPECT_TRUE(outcome.sinkExited && outcome.sinkExitCode == 0) << outcome.sinkExitCode;
    // Reached even when the checks above failed; clearing first leaves only this drag's lines in a
    // reused string.
    if (report != nullptr) {
        report->clear();
        for (const std::string& line : outcome.report)
            *report += line + "\n";
    }
}

} // namespace soak
