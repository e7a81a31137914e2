// The client's commands through the exported DND_ interface, and its settings to the client engine.
#include "client/DndApiBridge.h"

#include <algorithm>

#include "channel/DNDVirtualChannel.h"
#include "channel/EngineBinding.h"
#include "client/data/FileUtilities.h"
#include "diagnostics/Trace.h"
#include "protocol/DndApi.h"

namespace {

// Every trace line of these functions carries this one file id, so the bare numbers passed beside
// it tell the lines apart.
constexpr auto& Bridge = TraceFileId::ClientInterfaceBridge;

// The protocol carries a POINT's coordinates as 32-bit values, bit for bit.
DWORD coordinate(LONG value) {
    // A point left of the primary monitor has a negative x: -5 travels as 4294967291, and a cast
    // back to LONG gives -5 again.
    return static_cast<DWORD>(value);
}

// The trace numbers of one engine setting.
struct SettingTraces {
    // The name goes into the refusal and exit lines of every setting; namedEntry decides only
    // about the other two lines.
    const char* name;
    uint16_t noEngine, entry, refused, exit;
    bool namedEntry; // whether the entry and no-engine lines carry the setter's name
};

// Shared path of the three setters. The value goes to the engine as a four-byte 0 or 1. The
// function returns nothing and keeps nothing, so a value set while no driver is open is dropped
// after its trace line, and the caller must set it again later if it still matters.
void sendSetting(uint32_t informationClass, bool value, const SettingTraces& traces) {
    // Loaded once, so the null check and the request below work on the same pointer even if
    // another thread stores a new one in between.
    void* driverRecord = channel::savedDriverRecord.load();
    if (driverRecord == nullptr) {
        if (traces.namedEntry) {
            DND_TRACE(KVT_ERROR, TraceLevelNormal, Bridge, traces.noEngine, traceMessage_s, traces.name);
        } else {
            DND_TRACE(KVT_ERROR, TraceLevelNormal, Bridge, traces.noEngine, traceMessage);
        }
        return;
    }
    const uint32_t setting = value ? 1u : 0u;
    if (traces.namedEntry) {
        DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, Bridge, traces.entry, traceMessage_su, traces.name,
                  setting);
    } else {
        DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, Bridge, traces.entry, traceMessage_u, setting);
    }
    uint32_t block = setting;
    const uint32_t status = RequestEngineInformation(driverRecord, engine::EngineSetInformation,
                                                     informationClass, &block, sizeof block);
    // A refusal changes only the trace: the exit line follows it as it follows a success.
    if (status != engine::StatusSuccess) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, Bridge, traces.refused, traceMessage_su, traces.name, status);
    }
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, Bridge, traces.exit, traceMessage_s, traces.name);
}

} // namespace

// The list arrives by value and stays alive until DND_DragStart returns, which keeps the pointer
// from data() valid for the call. With 300 formats the count sent is 255, where a plain cast to 8
// bits would give 44. An empty list is sent with count 0.
HRESULT dragStart(uint64_t object, std::vector<uint32_t> formats, DWORD keyState, POINT point,
                  DWORD* effect) {
    // Has to come before the entry trace, which already reads *effect.
    if (effect == nullptr) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, Bridge, 20, traceMessage);
        return E_INVALIDARG;
    }
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, Bridge, 21, traceMessageValues, "dragStart", object, keyState,
              coordinate(point.x), coordinate(point.y), *effect, toString(formats).c_str());
    // The count travels in 8 bits; a longer list is cut rather than wrapped around.
    const auto count = static_cast<uint8_t>(std::min<size_t>(formats.size(), UINT8_MAX));
    const DNDResultCode result = DND_DragStart(object, keyState, coordinate(point.x), coordinate(point.y),
                                               *effect, count, formats.data());
    // Every failure code of the interface becomes E_FAIL; the exact code is neither returned nor
    // traced.
    const HRESULT hr = result == DND_RESULT_SUCCESS ? S_OK : E_FAIL;
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, Bridge, 22, traceMessageValues, "dragStart",
              static_cast<uint32_t>(hr), *effect);
    return hr;
}

HRESULT drop(uint64_t object, DWORD keyState, POINT point, DWORD* effect) {
    // Object 0 is refused here, while dragStart passes any object on. Both tests stand before the
    // first read of *effect.
    if (object == 0 || effect == nullptr) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, Bridge, 33, traceMessageValues, object, effect);
        return E_POINTER;
    }
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, Bridge, 34, traceMessageValues, "drop", object, keyState,
              coordinate(point.x), coordinate(point.y), *effect);
    // Starting values for the two reply slots. They are read only after a success, so the copy
    // effect set here does not reach the caller when the call fails.
    DWORD replyEffect = DROPEFFECT_COPY;
    uint32_t replyResult = static_cast<uint32_t>(E_FAIL);
    // Woken by the server's reply on the thread that delivers channel data, or by a disabling of the
    // protocol (channel close or the engine's disconnect).
    const DNDResultCode result = DND_DropStart(object, keyState, coordinate(point.x), coordinate(point.y),
                                               DROPEFFECT_COPY, &replyEffect, &replyResult);
    HRESULT hr = E_FAIL;
    // Two results are kept apart: this one says whether an answer came, replyResult says how the
    // drop went. An answer can therefore carry a failure and still overwrite *effect. An answer of
    // DROPEFFECT_NONE with S_OK sets *effect to 0 and returns S_OK.
    if (result == DND_RESULT_SUCCESS) {
        *effect = replyEffect;
        // The cast restores the sign: 0x80004005 becomes a negative HRESULT again, so FAILED()
        // recognises it.
        hr = static_cast<HRESULT>(replyResult);
    }
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, Bridge, 35, traceMessageValues, "drop",
              static_cast<uint32_t>(hr), *effect);
    return hr;
}

HRESULT dragCancel() {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, Bridge, 29, traceMessage);
    DND_DragCancel();
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, Bridge, 30, traceMessage);
    return S_OK;
}

// Sends on every call. Repeats are filtered earlier, in DropSourceProxy::GiveFeedback.
void sendFeedback(DWORD effect) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, Bridge, 25, traceMessage_u, effect);
    DND_SendFeedback(effect);
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, Bridge, 26, traceMessage);
}

void potentialDrag() {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, Bridge, 16, traceMessage_s, "potentialDrag");
    DND_PotentialDrag();
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, Bridge, 17, traceMessage_s, "potentialDrag");
}

// The HRESULT crosses as its unsigned bit pattern, the reverse of the conversion that drop makes
// on the server's result.
void dndComplete(uint64_t object, DWORD effect, HRESULT result) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, Bridge, 39, traceMessage_s, "dndComplete");
    DND_DragComplete(object, effect, static_cast<uint32_t>(result));
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, Bridge, 40, traceMessage_s, "dndComplete");
}

// The numbers follow the order of SettingTraces: 48 without an engine, 49 on entry, 50 on refusal,
// 51 on exit.
void setWdDndEnabled(bool enabled) {
    sendSetting(engine::DragDropEnabled, enabled, {"setWdDndEnabled", 48, 49, 50, 51, true});
}

void setWdShouldTrackMousePos(bool track) {
    sendSetting(engine::TrackMousePosition, track, {"setWdShouldTrackMousePos", 52, 53, 54, 55, false});
}

void setWdShouldIgnoreSimulatedMouseEvents(bool ignore) {
    sendSetting(engine::IgnoreSimulatedMouse, ignore,
                {"setWdShouldIgnoreSimulatedMouseEvents", 56, 57, 58, 59, false});
}
