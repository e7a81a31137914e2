#include "remote/RemoteDrag.h"

#include <gtest/gtest.h>

#include <atomic>

#include "client/ComObject.h"
#include "client/data/DataObjectProxyBase.h"
#include "host/SinkDrag.h"

namespace remote_tests {

DragOutcome runRemoteDrag(const DragScript& script) {
    static std::atomic<int> drags{0};
    host::SinkDragScript drag;
    drag.name = L"remote-" + std::to_wstring(drags++);
    drag.object = [&script]() -> ComPtr<IDataObject> {
        if (script.otherObject) return script.otherObject();
        return makeComObject<DataObjectProxyBase>(script.object, script.formats);
    };
    drag.sink = {script.outputFolder, script.tailThreshold, script.hashWhole};
    drag.sinkAt = script.sinkAt;
    drag.timeout = script.timeout;
    drag.beforeRelease = script.beforeRelease;
    DragOutcome outcome = host::dragIntoSink(drag);
    for (const std::string& failure : outcome.failures)
        ADD_FAILURE() << failure;
    return outcome;
}

} // namespace remote_tests
