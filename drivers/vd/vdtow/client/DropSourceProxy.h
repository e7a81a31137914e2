#pragma once
// The drop source of a drag relayed from the session: it decides on every QueryContinueDrag whether the
// local drag goes on, drops or is cancelled, and reports the first effect of each drag and every change
// of effect to the server. It also holds the server's object and formats from its drag start until the
// local drag has ended.
#include <windows.h>

#include <ole2.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "client/ComObject.h"
#include "diagnostics/Mutex.h"

class DropSourceProxy final : public ComObject<IDropSource> {
public:
    DropSourceProxy() = default;

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP QueryContinueDrag(BOOL escapePressed, DWORD keyState) override;
    STDMETHODIMP GiveFeedback(DWORD effect) override;

    // The server's drag: set on its drag start, cleared (0 and no formats) when the local drag has ended.
    void setActiveRemoteObjectWithFormats(uint64_t object, std::vector<uint32_t> formats);
    uint64_t activeRemoteObject() const;
    std::vector<uint32_t> activeFormats() const;
    // True right before each DoDragDrop: the drag's first effect is reported whatever it is.
    void setFirstFeedback(bool first);
    // True at the start of every relayed drag; false cancels it at the next QueryContinueDrag.
    void setShouldContinueDrag(bool shouldContinue);

private:
    ~DropSourceProxy() override;

    // On the source-proxy thread only, inside DoDragDrop and around it.
    DWORD lastEffect = DROPEFFECT_NONE;
    bool firstFeedback = true;
    std::atomic<bool> shouldContinueDrag{true};

    // Set on the thread that delivers channel data, read and cleared on the source-proxy thread.
    mutable Mutex activeMutex;
    uint64_t remoteObject = 0;           // under activeMutex
    std::vector<uint32_t> remoteFormats; // under activeMutex
};
