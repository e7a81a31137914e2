// Registration exports of the DND_ interface.
#include <mutex>
#include <utility>
#include <vector>

#include "channel/Factories.h"
#include "diagnostics/Mutex.h"
#include "diagnostics/Trace.h"
#include "protocol/DndApi.h"
#include "protocol/DndCallbackAdapter.h"
#include "protocol/DndWindowEvents.h"
#include "protocol/InvokeGuarded.h"

namespace {

// Part of the key under which a registration is remembered. The three window-event kinds take the
// same callback type, so the address alone could not tell them apart: one function may be added
// for MouseLeave and again for SeamlessWindowCreated, and both registrations take effect.
enum class CallbackKind {
    RegisterFormat,
    PotentialDrag,
    DragStart,
    DropStart,
    SendFeedback,
    DragComplete,
    MouseLeave,
    SeamlessWindowCreated,
    SeamlessWindowDestroyed,
};

// Every registration so far, by kind. Never destroyed: the protocol keeps the adapters for the life of
// the process, and a registration may come from another module's static destruction.
struct RegisteredCallbacks {
    // Taken before any lock that adding a callback needs, such as the one inside GuardedList. Keep
    // that order in new code, since the reverse could deadlock.
    Mutex mutex;
    // Only grows. The context is not kept here because it plays no part in recognising a
    // duplicate.
    std::vector<std::pair<CallbackKind, const void*>> entries;
};

// Created at the first registration. registerOnce calls it inside its guard, so a failed
// allocation becomes DND_RESULT_STD_EXCEPTION and the next call tries again.
RegisteredCallbacks& registeredCallbacks() {
    static RegisteredCallbacks* const instance = new RegisteredCallbacks;
    return *instance;
}

// The caller must hold registered.mutex, as the scan would otherwise race with a vector that is
// growing.
bool isCallbackRegistered(const RegisteredCallbacks& registered, CallbackKind kind, const void* address) {
    for (const auto& entry : registered.entries) {
        if (entry.first == kind && entry.second == address) {
            return true;
        }
    }
    return false;
}

// Registers a callback once per kind. The whole check-add-record runs under the registry's lock so that
// two threads registering the same function cannot both add it; no callback runs under this lock.
template <class Callback, class Add>
DNDResultCode registerOnce(CallbackKind kind, Callback callback, Add&& add) {
    // Rejected before the registry is touched, so a null address is never recorded.
    if (callback == nullptr) {
        return DND_RESULT_INVALID_ARGUMENT;
    }
    // Callbacks of different signatures become one comparable pointer type. The address serves for
    // comparison only and is never called through.
    const void* address = reinterpret_cast<const void*>(callback);
    return invokeGuarded([&] {
        RegisteredCallbacks& registered = registeredCallbacks();
        const std::lock_guard<Mutex> lock(registered.mutex);
        // The context is not compared. After f was added with context A, adding f with context B
        // for the same kind returns success, but f keeps being called with A.
        if (isCallbackRegistered(registered, kind, address)) {
            return DND_RESULT_SUCCESS;
        }
        // Reserved first, so that once the callback is added, recording it cannot fail.
        registered.entries.reserve(registered.entries.size() + 1);
        // When this throws, nothing has been recorded, so a later attempt with the same function
        // is not mistaken for a duplicate.
        add();
        registered.entries.emplace_back(kind, address);
        return DND_RESULT_SUCCESS;
    });
}

} // namespace

extern "C" DNDResultCode DND_AddSeamlessWindowCreatedCallback(void* context, WindowEventCallback callback) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DndInterface, 11, traceMessage);
    // Window events bypass the protocol: the callback goes to a list that dispatch walks in
    // registration order.
    return registerOnce(CallbackKind::SeamlessWindowCreated, callback, [&] {
        addWindowEventCallback(WindowEventKind::SeamlessWindowCreated, callback, context);
    });
}

extern "C" DNDResultCode DND_AddSeamlessWindowDestroyedCallback(void* context, WindowEventCallback callback) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DndInterface, 12, traceMessage);
    return registerOnce(CallbackKind::SeamlessWindowDestroyed, callback, [&] {
        addWindowEventCallback(WindowEventKind::SeamlessWindowDestroyed, callback, context);
    });
}

extern "C" DNDResultCode DND_AddMouseLeaveCallback(void* context, WindowEventCallback callback) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DndInterface, 13, traceMessage);
    return registerOnce(CallbackKind::MouseLeave, callback,
                        [&] { addWindowEventCallback(WindowEventKind::MouseLeave, callback, context); });
}

extern "C" DNDResultCode DND_AddRegisterFormatCallback(void* context, RegisterFormatCallback callback) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DndInterface, 18, traceMessage);
    return registerOnce(CallbackKind::RegisterFormat, callback, [&] {
        // The lambda may capture the parameters by reference because registerOnce runs it before
        // returning; the adapter keeps its own copies of both.
        theProtocol()->AddRegisterFormatCallback(makeCallbackAdapter(callback, context));
    });
}

extern "C" DNDResultCode DND_AddPotentialDragCallback(void* context, PotentialDragCallback callback) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DndInterface, 19, traceMessage);
    // theProtocol() is called only for a new callback and inside the guard, so an exception from
    // it comes back as a result code.
    return registerOnce(CallbackKind::PotentialDrag, callback, [&] {
        theProtocol()->AddPotentialDragCallback(makeCallbackAdapter(callback, context));
    });
}

extern "C" DNDResultCode DND_AddDragStartCallback(void* context, DragStartCallback callback) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DndInterface, 20, traceMessage);
    // The adapter hands the formats pointer on without copying the array, so a callback that needs
    // the formats later must copy them itself.
    return registerOnce(CallbackKind::DragStart, callback,
                        [&] { theProtocol()->AddDragStartCallback(makeCallbackAdapter(callback, context)); });
}

extern "C" DNDResultCode DND_AddDropStartCallback(void* context, DropStartCallback callback) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DndInterface, 22, traceMessage);
    return registerOnce(CallbackKind::DropStart, callback,
                        [&] { theProtocol()->AddDropStartCallback(makeCallbackAdapter(callback, context)); });
}

extern "C" DNDResultCode DND_AddSendFeedbackCallback(void* context, SendFeedbackCallback callback) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DndInterface, 23, traceMessage);
    return registerOnce(CallbackKind::SendFeedback, callback, [&] {
        theProtocol()->AddSendFeedbackCallback(makeCallbackAdapter(callback, context));
    });
}

extern "C" DNDResultCode DND_AddDragCompleteCallback(void* context, DragCompleteCallback callback) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DndInterface, 24, traceMessage);
    return registerOnce(CallbackKind::DragComplete, callback, [&] {
        theProtocol()->AddDragCompleteCallback(makeCallbackAdapter(callback, context));
    });
}
