#include "client/DnD.h"

#include <atomic>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "client/ClientExceptions.h"
#include "client/ComObject.h"
#include "client/DataFormats.h"
#include "client/DndApiBridge.h"
#include "client/DndApiCallbacks.h"
#include "client/DropSourceProxy.h"
#include "client/DropTargetProxy.h"
#include "client/RelayedDragGate.h"
#include "client/SourceProxyInput.h"
#include "client/SourceProxyWindow.h"
#include "client/data/DataObjectProxyBase.h"
#include "client/data/DataTransferCallbacks.h"
#include "client/data/FileUtilities.h"
#include "diagnostics/Trace.h"

namespace {

constexpr const TraceGuid& kFile = TraceFileId::DnD;

std::atomic<HINSTANCE> moduleInstanceHandle{nullptr};
// Each owns one reference, published once at start-up and taken back only by uninitialize.
std::atomic<DropSourceProxy*> dropSourceProxy{nullptr};
std::atomic<DropTargetProxy*> dropTargetProxy{nullptr};
// Written by the source-proxy thread once its window exists.
std::atomic<HWND> sourceProxyWindowHandle{nullptr};
// The session window waits here until the source-proxy window exists to register it on its thread.
std::atomic<HWND> pendingSessionTarget{nullptr};
// Only the start-up thread reads and writes it.
bool sourceProxyThreadStarted = false;

void traceName(uint16_t number, const char* name) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, number, traceMessage_s, name);
}

// Posting to a null window would post to the calling thread's own queue.
void postToSourceProxy(UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = sourceProxyWindowHandle.load();
    if (window != nullptr) PostMessageW(window, message, wParam, lParam);
}

// OLE calls a drop target on the thread that registered it, and only the source-proxy thread is sure
// to pump messages and never to deliver channel data, so the session window is registered there too.
void handOverSessionTarget() {
    HWND window = sourceProxyWindowHandle.load();
    if (window == nullptr) return; // the window's creation hands it over
    HWND session = pendingSessionTarget.exchange(nullptr);
    if (session != nullptr)
        PostMessageW(window, WM_DND_ADD_DROP_TARGET, 0, reinterpret_cast<LPARAM>(session));
}

// Once the client runs, OLE, the data-transfer driver, other modules and the source-proxy thread hold
// addresses inside this module; it must stay mapped after the engine's FreeLibrary.
void pinModule() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&pinModule), &self);
}

struct SourceProxyStart {
    HINSTANCE instance;
    POINT cursor;
};

DWORD WINAPI sourceProxyThreadMain(void* parameter) {
    const std::unique_ptr<SourceProxyStart> start(static_cast<SourceProxyStart*>(parameter));
    return static_cast<DWORD>(StartDndSrcProxyThread(start->instance, start->cursor.x, start->cursor.y));
}

// Re-enables the client's own drop target on every way out of a relayed drag.
class DropTargetDisabled {
public:
    explicit DropTargetDisabled(DropTargetProxy* target) : target(target) { target->setEnabled(false); }
    ~DropTargetDisabled() { target->setEnabled(true); }
    DropTargetDisabled(const DropTargetDisabled&) = delete;
    DropTargetDisabled& operator=(const DropTargetDisabled&) = delete;

private:
    DropTargetProxy* target;
};

} // namespace

DnD::DnD() {
    traceName(12, "DnD");
    traceName(13, "DnD");
}

DnD::~DnD() {
    traceName(18, "~DnD");
    uninitialize();
    traceName(19, "~DnD");
}

void DnD::onLoad(HINSTANCE instance) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 10, traceMessage_sq, "onLoad",
              reinterpret_cast<uint64_t>(instance));
    moduleInstanceHandle = instance;
    traceName(11, "onLoad");
}

HINSTANCE DnD::moduleInstance() {
    return moduleInstanceHandle.load();
}

HWND DnD::sourceProxyWindow() {
    return sourceProxyWindowHandle.load();
}

void DnD::initialize(HWND) {
    traceName(14, "initialize");
    pinModule();
    createDndSourceProxy();
    createDndSrcProxyWindowThread(moduleInstance());
    DndApiBridge::initialize();
    DataTransferBridge::initialize();
    traceName(15, "initialize");
}

void DnD::uninitialize() {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 16, traceMessage_sq, "uninitialize",
              reinterpret_cast<uint64_t>(sourceProxyWindowHandle.load()));
    if (DropSourceProxy* source = dropSourceProxy.exchange(nullptr)) source->Release();
    if (DropTargetProxy* target = dropTargetProxy.exchange(nullptr)) target->Release();
    if (HWND window = sourceProxyWindowHandle.exchange(nullptr)) PostMessageW(window, WM_CLOSE, 0, 0);
    traceName(17, "uninitialize");
}

void DnD::createDndSourceProxy() {
    traceName(20, "createDndSourceProxy");
    if (dropSourceProxy.load() == nullptr)
        dropSourceProxy.exchange(makeComObject<DropSourceProxy>().Detach());
    traceName(21, "createDndSourceProxy");
}

void DnD::createDndSrcProxyWindowThread(HINSTANCE instance) {
    traceName(22, "createDndSrcProxyWindowThread");
    if (!sourceProxyThreadStarted) {
        setSourceProxyHandlers({&DnD::setSourceProxyWindow, &simulateDrag, &onDndLButtonDown,
                                &DndSrcProxy::onMouseLeave, &DnD::handleAddDropTargetWindow,
                                &DnD::handleRevokeSeamlessDropTargetWindow});
        POINT cursor{};
        if (!GetCursorPos(&cursor)) cursor = {0, 0};
        auto start = std::make_unique<SourceProxyStart>(SourceProxyStart{instance, cursor});
        HANDLE thread = CreateThread(nullptr, 0, &sourceProxyThreadMain, start.get(), 0, nullptr);
        // Not marked started, so the next start-up tries again.
        if (thread == nullptr)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        start.release();     // the thread's own now
        CloseHandle(thread); // it runs on its own until its window closes
        sourceProxyThreadStarted = true;
    }
    traceName(23, "createDndSrcProxyWindowThread");
}

void DnD::createDndTargetProxy(HWND window) {
    traceName(24, "createDndTargetProxy");
    if (dropTargetProxy.load() == nullptr) {
        // Built without a window, so that nothing registers on this thread; the window follows.
        dropTargetProxy.exchange(makeComObject<DropTargetProxy>(nullptr).Detach());
        DnD::getDropTargetProxy()->setSessionWindow(window);
    }
    traceName(25, "createDndTargetProxy");
}

void DnD::setTargetProxyWindow(HWND window) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 52, traceMessage_sq, "setTargetProxyWindow",
              reinterpret_cast<uint64_t>(window));
    bool registerWindow = false;
    if (dropTargetProxy.load() == nullptr) {
        createDndTargetProxy(window);
        registerWindow = window != nullptr;
    } else if (window != nullptr && getDropTargetProxy()->getSessionWindow() == nullptr) {
        // A start-up that had no session window leaves the drop target waiting for one.
        getDropTargetProxy()->setSessionWindow(window);
        registerWindow = true;
    }
    if (registerWindow) {
        pendingSessionTarget = window;
        handOverSessionTarget();
    }
    traceName(53, "setTargetProxyWindow");
}

void DnD::setSourceProxyWindow(HWND window) {
    sourceProxyWindowHandle = window;
    handOverSessionTarget();
}

DropSourceProxy* DnD::getDropSourceProxy() {
    DropSourceProxy* source = dropSourceProxy.load();
    if (source == nullptr) throw DndException("DropSourceProxy null or type error.", 202, E_FAIL);
    return source;
}

DropTargetProxy* DnD::getDropTargetProxy() {
    DropTargetProxy* target = dropTargetProxy.load();
    if (target == nullptr) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, kFile, 51, traceMessage);
        throw DndException("Drop target proxy null or type error.", 212, E_FAIL);
    }
    return target;
}

std::shared_ptr<DataObjectReaderBase> DnD::queryDataObjectReader(uint64_t key) {
    DropTargetProxy* target = getDropTargetProxy();
    if (key == 0) return {};
    return target->queryDataObjectReader(key);
}

void DnD::onDragEnter(uint64_t object, uint32_t keyState, uint32_t x, uint32_t y, uint32_t effect,
                      uint8_t count, const uint32_t* formats) {
    DropSourceProxy* source = getDropSourceProxy();
    std::vector<DataFormat> list(formats, formats + count);
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 33, traceMessageValues, "onDragEnter", object, keyState,
              x, y, effect, toString(list));
    const RelayedDragGate::Refusal refusal = RelayedDragGate::tryAccept();
    if (refusal != RelayedDragGate::Refusal::None) {
        // The running or pending drag keeps its object and formats.
        DND_TRACE(KVT_ERROR, TraceLevelNormal, kFile, 54, traceMessageValues, "onDragEnter", object,
                  static_cast<uint32_t>(refusal));
        return;
    }
    source->setActiveRemoteObjectWithFormats(object, list);
    // Posted, never sent: once the gate has let the drag through, the source-proxy thread may still enter
    // a call into the data-transfer driver (an application reading a remote object late) that waits for
    // channel data, which only this thread brings. From here on that thread ends the drag.
    HWND window = sourceProxyWindowHandle.load();
    if (window == nullptr || !PostMessageW(window, WM_DND_SIMULATE_DRAG, 0, 0)) {
        RelayedDragGate::end();
        throw DndException("Proxy window null.", 203, E_FAIL);
    }
    traceName(34, "onDragEnter");
}

void DnD::completeUnstartedDrag() {
    uint64_t object = 0;
    if (DropSourceProxy* source = dropSourceProxy.load()) {
        object = source->activeRemoteObject();
        source->setActiveRemoteObjectWithFormats(0, {});
    }
    // Cleared first: the next drag start, accepted as soon as the gate is open, sets its own object.
    RelayedDragGate::end();
    DND_TRACE(KVT_INFO, TraceLevelNormal, kFile, 55, traceMessage_sq, "completeUnstartedDrag", object);
    dndComplete(object, DROPEFFECT_NONE, E_FAIL);
}

void DnD::initiateDrag() {
    traceName(35, "initiateDrag");
    DropSourceProxy* source = getDropSourceProxy();
    source->setShouldContinueDrag(true);
    const uint64_t object = source->activeRemoteObject();
    const std::vector<DataFormat> formats = source->activeFormats();
    DND_TRACE(KVT_INFO, TraceLevelNormal, kFile, 36, traceMessageValues, "initiateDrag", object,
              toString(formats));
    if (object == 0) throw DndException("Cannot initiateDrag. Source DataObject null.", 222, E_FAIL);
    ComPtr<IDataObject> data = makeComObject<DataObjectProxyBase>(object, formats);
    if (!data) throw std::runtime_error("DataObjectProxy creation failed.");
    DWORD effect = DROPEFFECT_COPY;
    DropTargetProxy* target = getDropTargetProxy();
    HRESULT result = S_OK;
    {
        DropTargetDisabled ownTargetIgnoresIt(target);
        source->setFirstFeedback(true);
        DND_TRACE(KVT_INFO, TraceLevelNormal, kFile, 37, traceMessageValues, "initiateDrag", source, target);
        result = DoDragDrop(data.Get(), source, DROPEFFECT_COPY, &effect);
        DND_TRACE(KVT_INFO, TraceLevelNormal, kFile, 38, traceMessageValues, "initiateDrag",
                  static_cast<uint32_t>(result), source, target);
        // Only a drop has an effect; a cancelled drag would otherwise report the copy preset above.
        if (result != DRAGDROP_S_DROP) effect = DROPEFFECT_NONE;
        source->setActiveRemoteObjectWithFormats(0, {});
        dndComplete(object, effect, result);
    }
    traceName(40, "initiateDrag");
}

void DnD::onDndFeedback(uint32_t effect) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 41, traceMessage_su, "onDndFeedback", effect);
    getDropTargetProxy()->setCurrentEffect(effect);
    traceName(42, "onDndFeedback");
}

void DnD::onMouseLeave(HWND window) {
    traceName(26, "onMouseLeave");
    if (getDropTargetProxy()->isHwndDropTarget(window).first)
        postToSourceProxy(WM_DND_MOUSE_LEAVE, reinterpret_cast<WPARAM>(window), 0);
    traceName(27, "onMouseLeave");
}

HRESULT DnD::registerSeamlessDropTargetWindow(HWND window) {
    traceName(28, "registerSeamlessDropTargetWindow");
    postToSourceProxy(WM_DND_ADD_DROP_TARGET, 1, reinterpret_cast<LPARAM>(window));
    return S_OK;
}

HRESULT DnD::revokeSeamlessDropTargetWindow(HWND window) {
    traceName(31, "revokeSeamlessDropTargetWindow");
    postToSourceProxy(WM_DND_REVOKE_DROP_TARGET, 1, reinterpret_cast<LPARAM>(window));
    return S_OK;
}

HRESULT DnD::handleAddDropTargetWindow(HWND window, bool seamless) {
    traceName(29, "handleAddDropTargetWindow");
    const HRESULT hr = getDropTargetProxy()->registerDropTargetWindow(window, seamless);
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 30, traceMessage_su, "handleAddDropTargetWindow",
              static_cast<uint32_t>(hr));
    return hr;
}

HRESULT DnD::handleRevokeSeamlessDropTargetWindow(HWND window) {
    const HRESULT hr = getDropTargetProxy()->revokeSeamlessDropTargetWindow(window);
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 32, traceMessageValues,
              "handleRevokeSeamlessDropTargetWindow", window, static_cast<uint32_t>(hr));
    return hr;
}
