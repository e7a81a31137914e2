#pragma once
// One real OLE drag of a data object, from the process's drag thread, onto the suite's drop sink in
// another process: the drag thread's small window is shown under the cursor, the synthesised press on it
// starts DoDragDrop, and the moves and the release carry the drag to the sink. Nothing of the module: the
// caller makes the data object.
#include <windows.h>

#include <objidl.h>
#include <wrl/client.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "host/DropSink.h"

namespace host {

struct SinkDragScript {
    std::wstring name;                                           // makes the sink's folder and events unique
    std::function<Microsoft::WRL::ComPtr<IDataObject>()> object; // made on the drag thread
    DropSinkOptions sink;   // without a folder, the sink's own goes after the drag
    POINT sinkAt{700, 500}; // the top left corner of the sink's 200 x 200 window
    std::chrono::milliseconds timeout{60000};
    // The drop source takes the button from the keys that the drag loop passes it, as a program's would
    // (the platform's stop: see host/ButtonDropSource.h), not as the desktop has it.
    bool buttonFromKeys = false;
    // Runs once the sink has answered a DragOver, just before the release.
    std::function<void()> beforeRelease;
};

struct SinkDragOutcome {
    HRESULT result = E_FAIL; // of DoDragDrop
    DWORD effect = DROPEFFECT_NONE;
    DWORD dragThread = 0; // the thread that ran DoDragDrop
    bool sinkExited = false;
    DWORD sinkExitCode = 0;
    std::vector<std::string> report;   // the sink's report, line by line
    std::vector<std::string> failures; // each step that timed out, with what the desktop showed then
};

// Runs the drag; a step that times out is recorded and ends the drag (the button is released, Escape
// pressed), and the sink is waited for within what is left of the time-out.
SinkDragOutcome dragIntoSink(const SinkDragScript& script);

} // namespace host
