#pragma once
// One real OLE drag of a remote data object onto the suite's drop sink in another process, as
// host::dragIntoSink carries it.
#include <windows.h>

#include <ole2.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/SinkDrag.h"

namespace remote_tests {

// What the drag did; its failures were added to the calling test.
using DragOutcome = host::SinkDragOutcome;

struct DragScript {
    uint64_t object = 0;
    std::vector<uint32_t> formats;
    std::wstring outputFolder;  // emptied and made before the drag
    uint64_t tailThreshold = 0; // files above it are checked by their last bytes only
    bool hashWhole = false;     // the sink reads every file whole and reports its SHA-256, writing nothing
    std::chrono::milliseconds timeout{60000};
    POINT sinkAt{700, 500}; // the top left corner of the sink's 200 x 200 window
    // Drags this object instead of the module's remote data object (a test's yardstick of the platform).
    std::function<Microsoft::WRL::ComPtr<IDataObject>()> otherObject;
    // Runs once the sink has answered a DragOver, just before the release.
    std::function<void()> beforeRelease;
};

// Runs the drag; fails the calling test (and returns what it saw) when a step times out.
DragOutcome runRemoteDrag(const DragScript& script);

} // namespace remote_tests
