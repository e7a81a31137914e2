#include "client/DropSourceProxy.h"

#include <mutex>
#include <utility>

#include "client/DndApiBridge.h"
#include "client/WindowUtilities.h"
#include "client/data/FileUtilities.h"
#include "diagnostics/Trace.h"

namespace {
constexpr auto& File = TraceFileId::DropSourceProxy;
} // namespace

DropSourceProxy::~DropSourceProxy() {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 10, traceMessage_s, "DropSourceProxy::~DropSourceProxy");
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 11, traceMessage_s, "DropSourceProxy::~DropSourceProxy");
}

STDMETHODIMP DropSourceProxy::QueryInterface(REFIID iid, void** object) {
    if (iid == IID_IDropSource) {
        DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 13, traceMessage_s,
                  "DropSourceProxy::QueryInterface");
    }
    return ComObject::QueryInterface(iid, object);
}

STDMETHODIMP_(ULONG) DropSourceProxy::AddRef() {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 14, traceMessage_s, "DropSourceProxy::AddRef");
    return ComObject::AddRef();
}

STDMETHODIMP_(ULONG) DropSourceProxy::Release() {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 16, traceMessage_s, "DropSourceProxy::Release");
    const ULONG left = ComObject::Release(); // may destroy this object: nothing of it is touched after
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 17, traceMessage_s, "Release");
    return left;
}

STDMETHODIMP DropSourceProxy::QueryContinueDrag(BOOL escapePressed, DWORD keyState) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 18, traceMessageValues, "QueryContinueDrag",
              static_cast<uint32_t>(escapePressed), static_cast<uint32_t>(keyState));
    // Tested before the buttons, so Escape pressed together with a release cancels instead of
    // dropping.
    if (escapePressed) {
        DND_TRACE(KVT_INFO, TraceLevelNormal, File, 19, traceMessage_s, "QueryContinueDrag");
        return DRAGDROP_S_CANCEL;
    }
    // Either button keeps the drag alive; the drop comes when both are up.
    if ((keyState & (MK_LBUTTON | MK_RBUTTON)) == 0) {
        DND_TRACE(KVT_INFO, TraceLevelNormal, File, 20, traceMessage_s, "QueryContinueDrag");
        return DRAGDROP_S_DROP;
    }
    // Reached only with a button down and no Escape. The atomic load lets another thread end the
    // drag through setShouldContinueDrag(false).
    const bool goOn = shouldContinueDrag.load();
    const HRESULT result = goOn ? S_OK : DRAGDROP_S_CANCEL;
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 21, traceMessageValues, "QueryContinueDrag",
              goOn ? 1u : 0u, static_cast<uint32_t>(result));
    return result;
}

// For the effects copy, copy, none the server is sent copy and then none. The first-feedback flag
// matters when a drag opens with the effect the last one ended on, which the comparison alone
// would keep silent.
STDMETHODIMP DropSourceProxy::GiveFeedback(DWORD effect) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 22, traceMessageValues, "DropSourceProxy::GiveFeedback",
              static_cast<uint32_t>(effect), static_cast<uint32_t>(lastEffect), firstFeedback ? 1u : 0u);
    traceCursorPos();
    // The server hears the first effect of each drag and then every change, never a repeat.
    if (firstFeedback || effect != lastEffect) {
        lastEffect = effect;
        sendFeedback(effect);
    }
    // Cleared on every call, while lastEffect survives into the next drag.
    firstFeedback = false;
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 23, traceMessage_s, "GiveFeedback");
    return DRAGDROP_S_USEDEFAULTCURSORS;
}

// Object and formats change under one lock, so no reader sees a half-made update. The text is
// built from the member, because the parameter has been moved from, and inside the lock, because
// the member is shared. The trace itself waits until the lock is released.
void DropSourceProxy::setActiveRemoteObjectWithFormats(uint64_t object, std::vector<uint32_t> formats) {
    std::wstring text;
    {
        std::lock_guard lock(activeMutex);
        remoteObject = object;
        remoteFormats = std::move(formats);
        text = toString(remoteFormats);
    }
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 12, traceMessageValues,
              "setActiveRemoteObjectWithFormats", object, text.c_str());
}

uint64_t DropSourceProxy::activeRemoteObject() const {
    std::lock_guard lock(activeMutex);
    return remoteObject;
}

// Returns a copy, which a later clear does not touch. Each getter locks separately, so object and
// formats belong together only if no setter runs between the two calls.
std::vector<uint32_t> DropSourceProxy::activeFormats() const {
    std::lock_guard lock(activeMutex);
    return remoteFormats;
}

void DropSourceProxy::setFirstFeedback(bool first) {
    firstFeedback = first;
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 25, traceMessageValues, "setFirstFeedback",
              first ? 1u : 0u);
}

void DropSourceProxy::setShouldContinueDrag(bool shouldContinue) {
    shouldContinueDrag.exchange(shouldContinue);
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, File, 24, traceMessageValues, "setShouldContinueDrag",
              shouldContinue ? 1u : 0u);
}
