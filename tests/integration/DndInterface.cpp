/*
 * Fills a table of function pointers by looking up each export name in the loaded module, and can
 * then tell whether the table is full. Construction reports nothing itself: a lookup that yields
 * null is stored as it is, and the check afterwards finds it. Callers therefore build the table,
 * check it, and only then call through it.
 */
#include "integration/DndInterface.h"

namespace integration {
namespace {

// F is deduced from the slot, so the member's declaration alone fixes the type of the call.
// Nothing compares it with the DLL's real signature; a wrong parameter list there compiles and
// fails only when called.
template <typename F> void resolve(const host::EngineHost& host, F& slot, const char* name) {
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(host.exportOf(name)));
}

} // namespace

DndInterface::DndInterface(const host::EngineHost& host) {
    resolve(host, addRegisterFormatCallback, "DND_AddRegisterFormatCallback");
    resolve(host, addPotentialDragCallback, "DND_AddPotentialDragCallback");
    resolve(host, addDragStartCallback, "DND_AddDragStartCallback");
    resolve(host, addDropStartCallback, "DND_AddDropStartCallback");
    resolve(host, addSendFeedbackCallback, "DND_AddSendFeedbackCallback");
    resolve(host, addDragCompleteCallback, "DND_AddDragCompleteCallback");
    // The names are plain strings that the compiler cannot check against the members, so a slot
    // paired with the wrong name would still pass complete().
    resolve(host, registerFormat, "DND_RegisterFormat");
    resolve(host, registerFormatReply, "DND_RegisterFormatReply");
    resolve(host, potentialDrag, "DND_PotentialDrag");
    resolve(host, dragStart, "DND_DragStart");
    resolve(host, dragCancel, "DND_DragCancel");
    resolve(host, dropStart, "DND_DropStart");
    resolve(host, dropStartReply, "DND_DropStartReply");
    resolve(host, sendFeedback, "DND_SendFeedback");
    resolve(host, dragComplete, "DND_DragComplete");
    resolve(host, isSupported, "DND_IsSupported");
    resolve(host, freeMemory, "DND_FreeMemory");
}

bool DndInterface::complete() const {
    // This list is kept by hand beside the constructor's. A new export needs a member, a resolve
    // line and an entry here; without the entry its absence would go unnoticed. The casts give
    // pointers of different function types one common type to loop over.
    const void* all[] = {reinterpret_cast<const void*>(addRegisterFormatCallback),
                         reinterpret_cast<const void*>(addPotentialDragCallback),
                         reinterpret_cast<const void*>(addDragStartCallback),
                         reinterpret_cast<const void*>(addDropStartCallback),
                         reinterpret_cast<const void*>(addSendFeedbackCallback),
                         reinterpret_cast<const void*>(addDragCompleteCallback),
                         reinterpret_cast<const void*>(registerFormat),
                         reinterpret_cast<const void*>(registerFormatReply),
                         reinterpret_cast<const void*>(potentialDrag),
                         reinterpret_cast<const void*>(dragStart),
                         reinterpret_cast<const void*>(dragCancel),
                         reinterpret_cast<const void*>(dropStart),
                         reinterpret_cast<const void*>(dropStartReply),
                         reinterpret_cast<const void*>(sendFeedback),
                         reinterpret_cast<const void*>(dragComplete),
                         reinterpret_cast<const void*>(isSupported),
                         reinterpret_cast<const void*>(freeMemory)};
    for (const void* p : all)
        if (!p) return false;
    return true;
}

} // namespace integration
