#pragma once
// The base of the suite's drop sources, which live as long as their drag: a drag goes on while the left
// button is down and drops once it is up, as the desktop has the button, not as the keys that the drag
// loop passes say. Under Wine those keys are the drag thread's own key state: a drag thread that lost the
// foreground in the middle of its drag no longer gets the mouse input, its key state keeps the button
// down, and the drag would never end.
#include <windows.h>

#include <ole2.h>

namespace host {

class ButtonDropSource : public IDropSource {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDropSource) {
            *object = static_cast<IDropSource*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

protected:
    // What QueryContinueDrag answers; with `fromKeys`, the button is taken from the loop's keys.
    static HRESULT continueOrDrop(BOOL escape, DWORD keys, bool fromKeys = false) {
        if (escape) return DRAGDROP_S_CANCEL;
        const bool held = fromKeys ? (keys & MK_LBUTTON) != 0 : (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0;
        return held ? S_OK : DRAGDROP_S_DROP;
    }
};

} // namespace host
