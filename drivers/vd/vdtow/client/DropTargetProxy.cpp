#include "client/DropTargetProxy.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "client/ClientExceptions.h"
#include "client/ConfigClient.h"
#include "client/DataFormats.h"
#include "client/DndApiBridge.h"
#include "client/HResultBoundary.h"
#include "client/RelayedDragGate.h"
#include "client/WindowUtilities.h"
#include "client/data/FileUtilities.h"
#include "diagnostics/Trace.h"

namespace {

// OLE hands a drop target screen points as POINTL, the window functions take POINT.
POINT toPoint(POINTL point) {
    return POINT{point.x, point.y};
}

// The effect the local source is told: never more than copy, whatever the server answered, so a "move"
// never makes the source delete the files it has just handed over.
DWORD sourceEffect(DWORD serverEffect) {
    // DROPEFFECT_COPY is 1 and DROPEFFECT_MOVE is 2: an answer of 3 (both) becomes 1, while a pure
    // move of 2 becomes 0, which the source sees as no drop at all.
    return serverEffect & DROPEFFECT_COPY;
}

template <class... Values> void traceDetail(uint16_t number, const Values&... values) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DropTargetProxy, number, traceMessageValues,
              values...);
}
template <class... Values> void traceInfo(uint16_t number, const Values&... values) {
    DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::DropTargetProxy, number, traceMessageValues,
              values...);
}
template <class... Values> void traceError(uint16_t number, const Values&... values) {
    DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::DropTargetProxy, number, traceMessageValues,
              values...);
}

} // namespace

DropTargetProxy::DropTargetProxy(HWND sessionWindow) : sessionWindow(sessionWindow) {
    traceDetail(48);
    // OLE binds the registration to the thread that makes it, so the object must be built on the
    // thread that pumps messages for this window. With a null window nothing is registered until
    // setSessionWindow and Initialize have been called.
    if (sessionWindow != nullptr) registerDropTargetWindow(sessionWindow, false);
    traceDetail(49);
}

DropTargetProxy::~DropTargetProxy() {
    traceDetail(50, "~DropTargetProxy");
    RevokeDragDrop(sessionWindow);
    for (HWND window : seamlessWindows)
        RevokeDragDrop(window);
    traceDetail(51, "~DropTargetProxy");
}

STDMETHODIMP DropTargetProxy::QueryInterface(REFIID iid, void** object) {
    traceDetail(10, "QueryInterface");
    return ComObject::QueryInterface(iid, object);
}

STDMETHODIMP_(ULONG) DropTargetProxy::AddRef() {
    const ULONG count = ComObject::AddRef();
    // Traces the count as it was before this call, whereas Release traces the count that remains
    // after it.
    traceDetail(11, "DropTargetProxy::AddRef", static_cast<uint32_t>(count - 1));
    return count;
}

STDMETHODIMP_(ULONG) DropTargetProxy::Release() {
    traceDetail(12, "Release");
    // This may destroy the object, so from here on only the local count is used and no member is
    // touched.
    const ULONG count = ComObject::Release();
    traceDetail(13, "Release", static_cast<uint32_t>(count));
    return count;
}

// True only when this very call registers the session window. A window that the constructor has
// already registered gives DRAGDROP_E_ALREADYREGISTERED, which counts as false here, as does a
// missing window.
bool DropTargetProxy::Initialize() {
    traceDetail(14, "Initialize");
    const bool registered =
        sessionWindow != nullptr && registerDropTargetWindow(sessionWindow, false) == S_OK;
    traceDetail(15, "Initialize");
    return registered;
}

// Makes this object the drop target of one more window; all the windows share it, along with its
// single current effect and reader. Must run on the thread that owns the window. The caller gets
// OLE's own HRESULT, and the branches below differ only in what they trace, apart from the
// bookkeeping for a seamless window.
HRESULT DropTargetProxy::registerDropTargetWindow(HWND window, bool seamless) {
    traceDetail(16, "registerDropTargetWindow", static_cast<const void*>(window));
    traceWindowRect(window);
    const HRESULT hr = RegisterDragDrop(window, this);
    constexpr const char* name = "DropTargetProxy::registerDropTargetWindow";
    if (hr == S_OK) {
        traceInfo(21, name);
        // Only a fresh registration enters the set. The first entry also switches DragOver and
        // isHwndDropTarget from the session window to the seamless windows.
        if (seamless) {
            const std::lock_guard lock(mutex);
            seamlessWindows.insert(window);
            traceInfo(22, name, toString(seamlessWindows));
        }
    } else if (hr == DRAGDROP_E_ALREADYREGISTERED) {
        traceInfo(17, name);
    } else if (hr == DRAGDROP_E_INVALIDHWND) {
        traceError(18, name);
    } else if (hr == E_OUTOFMEMORY) {
        traceError(19, name);
    } else {
        traceError(20, name);
    }
    traceDetail(23, "registerDropTargetWindow", static_cast<uint32_t>(hr));
    return hr;
}

// Takes a seamless window out of service. The lock is taken twice so that it is free during
// RevokeDragDrop, which releases OLE's reference to this object.
HRESULT DropTargetProxy::revokeSeamlessDropTargetWindow(HWND window) {
    constexpr const char* name = "revokeSeamlessDropTargetWindow";
    {
        const std::lock_guard lock(mutex);
        traceDetail(56, name, static_cast<const void*>(window), toString(seamlessWindows));
    }
    if (window == nullptr) {
        traceError(57, name);
        return E_INVALIDARG;
    }
    const HRESULT hr = RevokeDragDrop(window);
    const std::lock_guard lock(mutex);
    // Erased whatever RevokeDragDrop returned, because a window that is already destroyed can no
    // longer be revoked and would otherwise keep the set non-empty. Once the last entry is gone,
    // DragOver sends the mouse to the session window again.
    seamlessWindows.erase(window);
    traceDetail(58, name, static_cast<const void*>(window), static_cast<uint32_t>(hr),
                toString(seamlessWindows));
    return hr;
}

// The two modes exclude each other: while at least one seamless window is registered, the session
// window itself answers {false, false}. With an empty set it answers {true, false}, and a
// registered seamless window answers {true, true}.
std::pair<bool, bool> DropTargetProxy::isHwndDropTarget(HWND window) {
    traceDetail(54, "isHwndDropTarget", static_cast<const void*>(window));
    std::pair<bool, bool> answer{false, false};
    {
        const std::lock_guard lock(mutex);
        if (seamlessWindows.empty()) {
            answer.first = window == sessionWindow;
        } else if (seamlessWindows.count(window) != 0) {
            answer = {true, true};
        }
    }
    traceDetail(55, "isHwndDropTarget", static_cast<uint32_t>(answer.first),
                static_cast<uint32_t>(answer.second));
    return answer;
}

std::shared_ptr<DataObjectReaderBase> DropTargetProxy::queryDataObjectReader(uint64_t key) {
    return readers.find(key);
}

std::shared_ptr<DataObjectReaderBase>
DropTargetProxy::queryDataObjectReaderForDataObject(IDataObject* object) {
    return readers.findIf(
        [object](DataObjectReaderBase& reader) { return reader.getSourceDataObject() == object; });
}

void DropTargetProxy::eraseDataObjectReader(uint64_t key) {
    traceDetail(52, static_cast<uint64_t>(key));
    const size_t left = readers.erase(key);
    traceDetail(53, static_cast<uint32_t>(left));
}

size_t DropTargetProxy::readerCount() {
    return readers.size();
}

void DropTargetProxy::localDragOver(bool over) {
    if (localDragInside.exchange(over) == over) return;
    if (over) {
        RelayedDragGate::localDragEntered();
    } else {
        RelayedDragGate::localDragLeft();
    }
}

// Decides whether the server hears of a drag at all. Drag and drop must be allowed, supported and
// have its formats negotiated, and then one usable format is enough: an object offering an unknown
// format and a supported one passes, one offering only unknown formats does not.
bool DropTargetProxy::qualifies(IDataObject* object) {
    ConfigClient* config = ConfigClient::GetInstance();
    const std::vector<FORMATETC> formats = formatEtcsFromDataObject(object);
    if (!config->isDndAllowed() || !config->isDndSupported() || !config->formatsNegotiated()) return false;
    return std::any_of(formats.begin(), formats.end(), [config](const FORMATETC& format) {
        const DataFormat id = getDataFormatFromValue(static_cast<int32_t>(format.cfFormat));
        return id != DataFormatNone && config->isDataFormatSupported(id);
    });
}

STDMETHODIMP DropTargetProxy::DragEnter(IDataObject* object, DWORD keyState, POINTL point, DWORD* effect) {
    uint64_t created = 0;
    localDragOver(true);
    const HRESULT hr = guardHResult<DataTransferExceptionBase>(
        [&] {
            traceDetail(24, "DropTargetProxy::DragEnter", static_cast<const void*>(object),
                        static_cast<uint32_t>(keyState), static_cast<uint32_t>(point.x),
                        static_cast<uint32_t>(point.y));
            setShouldTrackMouseForDnd(true, sessionWindow);
            postMouseMove(sessionWindow, keyState, toPoint(point));
            if (!enabled) {
                traceInfo(25, "DropTargetProxy::DragEnter");
                return S_OK;
            }
            if (object == nullptr || effect == nullptr) {
                traceError(26, "DropTargetProxy::DragEnter", static_cast<const void*>(object),
                           static_cast<const void*>(effect));
                if (effect != nullptr) *effect = DROPEFFECT_NONE;
                return E_INVALIDARG;
            }
            traceInfo(27, "DropTargetProxy::DragEnter", static_cast<uint32_t>(*effect));
            currentEffect = DROPEFFECT_NONE;
            // The server's feedback reaches OLE through DragOver.
            *effect = DROPEFFECT_NONE;
            if (!qualifies(object)) {
                traceInfo(28, "DragEnter");
                return S_OK;
            }
            auto reader = std::make_shared<DataObjectReaderBase>(object);
            const uint64_t key = reader->key();
            readers.insert(key, reader);
            created = key;
            currentReader = key;
            DWORD copyEffect = DROPEFFECT_COPY;
            const HRESULT started =
                dragStart(key, reader->formatList(), keyState, toPoint(point), &copyEffect);
            traceDetail(29, static_cast<const void*>(reader.get()), static_cast<uint32_t>(started),
                        static_cast<uint32_t>(*effect));
            return started;
        },
        [](const char*) {
            // Called inside the guard's handler: the exception in flight tells which class it caught.
            try {
                std::rethrow_exception(std::current_exception());
            } catch (const DataTransferExceptionBase& e) {
                traceError(30, "DragEnter", e.what());
            } catch (const std::exception& e) {
                traceError(31, "DragEnter", e.what());
            } catch (...) {
                traceError(32, "DragEnter");
            }
        });
    if (FAILED(hr)) {
        // OLE calls neither DragLeave nor Drop after a failed DragEnter: nothing of this drag may stay.
        localDragOver(false);
        if (created != 0) eraseDataObjectReader(created);
        guardHResult<DataTransferExceptionBase>(
            [this] {
                setShouldTrackMouseForDnd(false, nullptr);
                return S_OK;
            },
            [](const char*) {});
    }
    return hr;
}

STDMETHODIMP DropTargetProxy::DragOver(DWORD keyState, POINTL point, DWORD* effect) {
    if (localDragInside) RelayedDragGate::localDragMoved();
    return guardHResult<DataTransferExceptionBase>(
        [&] {
            if (effect == nullptr) {
                traceError(33);
                return E_INVALIDARG;
            }
            traceDetail(34, static_cast<uint32_t>(keyState), static_cast<uint32_t>(point.x),
                        static_cast<uint32_t>(point.y), static_cast<uint32_t>(*effect),
                        static_cast<uint32_t>(currentEffect.load()));
            bool seamlessMode = false;
            {
                const std::lock_guard lock(mutex);
                seamlessMode = !seamlessWindows.empty();
            }
            const HWND target = seamlessMode ? WindowFromPoint(toPoint(point)) : sessionWindow.load();
            postMouseMove(target, keyState, toPoint(point));
            if (enabled) {
                *effect = sourceEffect(currentEffect);
            } else {
                traceInfo(36, "DropTargetProxy::DragOver");
            }
            traceDetail(37, static_cast<const void*>(target), static_cast<uint32_t>(*effect), 0u);
            return S_OK;
        },
        [](const char*) {});
}

STDMETHODIMP DropTargetProxy::DragLeave() {
    localDragOver(false);
    return guardHResult<DataTransferExceptionBase>(
        [&] {
            traceDetail(38, "DragLeave");
            setShouldTrackMouseForDnd(false, nullptr);
            if (enabled) {
                dragCancel();
                eraseDataObjectReader(currentReader);
                currentEffect = DROPEFFECT_NONE;
            } else {
                traceInfo(39, "DropTargetProxy::DragLeave");
            }
            traceDetail(40, "DragLeave");
            return S_OK;
        },
        [](const char*) {});
}

STDMETHODIMP DropTargetProxy::Drop(IDataObject* object, DWORD keyState, POINTL point, DWORD* effect) {
    const HRESULT hr = guardHResult<DataTransferExceptionBase>(
        [&] { return drop(object, keyState, point, effect); }, [](const char*) {});
    localDragOver(false); // after the wait for the server, which refuses drag starts of its own
    return hr;
}

HRESULT DropTargetProxy::drop(IDataObject* object, DWORD keyState, POINTL point, DWORD* effect) {
    constexpr const char* name = "DropTargetProxy::Drop";
    traceDetail(41, name, static_cast<const void*>(object), static_cast<uint32_t>(keyState),
                static_cast<uint32_t>(point.x), static_cast<uint32_t>(point.y),
                static_cast<const void*>(effect));
    if (object == nullptr || effect == nullptr) {
        traceError(42, name, static_cast<const void*>(object), static_cast<const void*>(effect));
        return E_INVALIDARG;
    }
    traceDetail(43, name, static_cast<uint32_t>(*effect));
    postMouseMove(sessionWindow, keyState, toPoint(point));
    setShouldTrackMouseForDnd(false, nullptr);
    if (!enabled) {
        traceInfo(44, name);
        return S_OK;
    }
    // Until the server has answered, the drop failed: an exception from here on leaves the source "none".
    *effect = DROPEFFECT_NONE;
    POINT client = toPoint(point);
    ScreenToClient(sessionWindow, &client);
    traceDetail(45, "Drop", static_cast<uint32_t>(client.x), static_cast<uint32_t>(client.y));
    const std::shared_ptr<DataObjectReaderBase> reader = queryDataObjectReaderForDataObject(object);
    if (!reader) {
        traceError(46, name);
        return E_FAIL;
    }
    const uint64_t key = reader->key();
    struct EraseOnExit {
        DropTargetProxy* target;
        uint64_t key;
        ~EraseOnExit() {
            target->eraseDataObjectReader(key);
            target->currentEffect = DROPEFFECT_NONE;
        }
    } eraseOnExit{this, key};
    DWORD dropEffect = DROPEFFECT_COPY;
    // Blocks until the server's reply; meanwhile the server reads the data through the reader. The reply
    // comes on the thread that delivers channel data, which must not be made to wait for this one.
    const SourceProxyBusyScope waitingForTheServer;
    // Before the request goes out: the server may ask for the contents as soon as it has it.
    reader->beginDrop();
    const HRESULT hr = ::drop(key, keyState, client, &dropEffect);
    if (SUCCEEDED(hr)) *effect = sourceEffect(dropEffect);
    traceDetail(47, "Drop");
    return S_OK;
}
