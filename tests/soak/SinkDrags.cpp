#include "soak/SinkDrags.h"

#include <gtest/gtest.h>

#include <chrono>

#include "host/DesktopInput.h"
#include "host/SinkDrag.h"

namespace soak {

using namespace std::chrono_literals;

bool carryDragOnto(POINT from, host::DropSink& sink) {
    const POINT to = sink.centre();
    host::moveInSteps(from, to);
    // A drag loop that started late has seen no move over the sink yet: move on the spot until it has.
    for (int i = 0; i < 100; ++i) {
        if (sink.waitOver(100ms)) return true;
        host::mouseMoveTo({to.x + (i % 2), to.y});
    }
    return false;
}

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
    script.object = [items] { return local_source::fileGroupObject(items); };
    script.sink = options;
    script.sinkAt = sinkAt;
    script.timeout = bound;
    const host::SinkDragOutcome outcome = host::dragIntoSink(script);
    for (const std::string& failure : outcome.failures)
        ADD_FAILURE() << failure;
    EXPECT_EQ(outcome.result, DRAGDROP_S_DROP);
    EXPECT_TRUE(outcome.sinkExited && outcome.sinkExitCode == 0) << outcome.sinkExitCode;
    if (report != nullptr) {
        report->clear();
        for (const std::string& line : outcome.report)
            *report += line + "\n";
    }
}

} // namespace soak
