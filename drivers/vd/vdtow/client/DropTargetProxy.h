#pragma once
// The OLE drop target of the session window and of every seamless window: a local drag over them is
// reported to the server (drag start, feedback, cancel, the blocking drop), and the local data object is
// kept in a reader, under the reader's key, for the server's requests.
#include <windows.h>

#include <ole2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>

#include "client/ComObject.h"
#include "client/KeyedOwners.h"
#include "client/data/DataObjectReaderBase.h"
#include "diagnostics/Mutex.h"

class DropTargetProxy final : public ComObject<IDropTarget> {
public:
    // Registers a non-null session window as a drop target on the calling thread, which OLE then calls.
    explicit DropTargetProxy(HWND sessionWindow);

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP DragEnter(IDataObject* object, DWORD keyState, POINTL point, DWORD* effect) override;
    STDMETHODIMP DragOver(DWORD keyState, POINTL point, DWORD* effect) override;
    STDMETHODIMP DragLeave() override;
    STDMETHODIMP Drop(IDataObject* object, DWORD keyState, POINTL point, DWORD* effect) override;

    bool Initialize();
    HRESULT registerDropTargetWindow(HWND window, bool seamless);
    HRESULT revokeSeamlessDropTargetWindow(HWND window);
    // {is a target, is a seamless window}
    std::pair<bool, bool> isHwndDropTarget(HWND window);

    // A further owner of the reader under that key (empty when there is none), which keeps the reader
    // alive while its holder serves a request, also after the drag has erased it.
    std::shared_ptr<DataObjectReaderBase> queryDataObjectReader(uint64_t key);
    std::shared_ptr<DataObjectReaderBase> queryDataObjectReaderForDataObject(IDataObject* object);
    void eraseDataObjectReader(uint64_t key);
    size_t readerCount();

    // The session window is named once: a drop target built without one (the engine named none at the
    // first start-up) is given it by a later start-up. Registering it is the caller's.
    HWND getSessionWindow() const { return sessionWindow.load(); }
    void setSessionWindow(HWND window) { sessionWindow = window; }

    void setEnabled(bool value) { enabled = value; }
    // The effect of the server's last feedback, answered to the next DragOver.
    void setCurrentEffect(DWORD effect) { currentEffect = effect; }

private:
    ~DropTargetProxy() override;
    HRESULT dragEnter(IDataObject* object, DWORD keyState, POINTL point, DWORD* effect);
    HRESULT drop(IDataObject* object, DWORD keyState, POINTL point, DWORD* effect);
    bool qualifies(IDataObject* object);
    // From DragEnter to DragLeave or Drop (or a failed DragEnter) the server may not start a drag.
    void localDragOver(bool over);

    std::atomic<HWND> sessionWindow;
    std::atomic<DWORD> currentEffect{0};
    std::atomic<bool> enabled{true};
    std::atomic<bool> localDragInside{false};
    uint64_t currentReader = 0; // the drop target's thread only

    // The seamless set is read on other threads than the one that changes it. Never held across a call
    // out.
    Mutex mutex;
    std::set<HWND> seamlessWindows;
    // The data-transfer driver's threads look readers up while DragLeave and Drop erase them.
    KeyedOwners<DataObjectReaderBase> readers;
};
