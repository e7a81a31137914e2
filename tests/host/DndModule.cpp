/*
 * Looks up the module's DND exports by name through the EngineHost and keeps them as typed
 * function pointers. The constructor does not stop at an export that is absent: the slot stays
 * null and its name is collected, so a caller should consult missing() before calling through a
 * slot.
 */
#include "host/DndModule.h"

#include <type_traits>

namespace host {

const char* dnd::resultName(int32_t code) {
    // The position in the array is the result code, so the order matters and the bound below must
    // grow with the list: 3 gives "send failed", while -1 and 7 give the fallback text.
    static const char* const names[] = {"success",  "unknown error",    "std exception", "send failed",
                                        "not sent", "invalid argument", "not supported"};
    return code >= 0 && code <= 6 ? names[code] : "not a result code";
}

DndModule::DndModule(const EngineHost& host) {
    // The cast takes its type from the slot itself. Nothing compares that type with the export's
    // real signature, so a member declared wrongly still resolves and fails only when called.
    auto resolve = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
            reinterpret_cast<void*>(host.exportOf(name)));
        if (!slot) missing_.push_back(name);
    };
    resolve(addRegisterFormatCallback, "DND_AddRegisterFormatCallback");
    resolve(addPotentialDragCallback, "DND_AddPotentialDragCallback");
    resolve(addDragStartCallback, "DND_AddDragStartCallback");
    resolve(addDropStartCallback, "DND_AddDropStartCallback");
    resolve(addSendFeedbackCallback, "DND_AddSendFeedbackCallback");
    resolve(addDragCompleteCallback, "DND_AddDragCompleteCallback");
    resolve(addMouseLeaveCallback, "DND_AddMouseLeaveCallback");
    resolve(addSeamlessWindowCreatedCallback, "DND_AddSeamlessWindowCreatedCallback");
    resolve(addSeamlessWindowDestroyedCallback, "DND_AddSeamlessWindowDestroyedCallback");
    resolve(dispatchMouseLeaveEvent, "DND_DispatchMouseLeaveEvent");
    resolve(dispatchSeamlessWindowCreatedEvent, "DND_DispatchSeamlessWindowCreatedEvent");
    resolve(dispatchSeamlessWindowDestroyedEvent, "DND_DispatchSeamlessWindowDestroyedEvent");
    resolve(registerFormat, "DND_RegisterFormat");
    resolve(registerFormatReply, "DND_RegisterFormatReply");
    resolve(potentialDrag, "DND_PotentialDrag");
    resolve(dragStart, "DND_DragStart");
    resolve(dragCancel, "DND_DragCancel");
    resolve(dropStart, "DND_DropStart");
    resolve(dropStartReply, "DND_DropStartReply");
    resolve(sendFeedback, "DND_SendFeedback");
    resolve(dragComplete, "DND_DragComplete");
    resolve(isSupported, "DND_IsSupported");
    resolve(freeMemory, "DND_FreeMemory");
    resolve(enabled, "DND_Enabled");
    resolve(shouldUpdateMouse, "DND_ShouldUpdateMouse");
}

// Names come in the order of the resolve calls; an empty list means that every slot is set.
std::vector<std::string> DndModule::missing() const {
    return missing_;
}

} // namespace host
