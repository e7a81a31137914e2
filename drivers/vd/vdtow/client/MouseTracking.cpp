// Whether the engine should follow the mouse for a local drag over the session.
#include "client/DndApiBridge.h"
#include "diagnostics/Trace.h"
#include "protocol/DndApi.h"
#include "protocol/DndFlags.h"

void setShouldTrackMouseForDnd(bool track, HWND window) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::MouseTracking, 10, traceMessageValues,
              "setShouldTrackMouseForDnd", static_cast<uint32_t>(DND_ShouldUpdateMouse()), track ? 1u : 0u,
              window);
    storeShouldTrackMouseForDnd(track);
    setWdShouldTrackMousePos(track);
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::MouseTracking, 11, traceMessageValues,
              "setShouldTrackMouseForDnd", static_cast<uint32_t>(DND_ShouldUpdateMouse()));
}
