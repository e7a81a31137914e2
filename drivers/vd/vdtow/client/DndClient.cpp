#include "client/DndClient.h"

#include "client/ClientExceptions.h"
#include "client/DropTargetProxy.h"
#include "diagnostics/Trace.h"

namespace {
std::atomic<HINSTANCE> instanceHandle{nullptr};
// Owns one reference; published once, read by the drop target's users on any thread.
std::atomic<IDropTarget*> dropTargetProxy{nullptr};
} // namespace

void DnD::createDndTargetProxy(HWND window) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DnD, 24, traceMessage_s, "createDndTargetProxy");
    if (dropTargetProxy.load() == nullptr) {
        ComPtr<DropTargetProxy> created = makeComObject<DropTargetProxy>(window);
        IDropTarget* expected = nullptr;
        if (dropTargetProxy.compare_exchange_strong(expected, created.Get())) created.Detach();
    }
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DnD, 25, traceMessage_s, "createDndTargetProxy");
}

DropTargetProxy* DnD::getDropTargetProxy() {
    auto* target = dynamic_cast<DropTargetProxy*>(dropTargetProxy.load());
    if (target == nullptr) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::DnD, 51, traceMessage);
        throw DndException("Drop target proxy null or type error.", 212, E_FAIL);
    }
    return target;
}

std::shared_ptr<DataObjectReaderBase> DnD::queryDataObjectReader(uint64_t key) {
    DropTargetProxy* target = getDropTargetProxy();
    if (key == 0) return nullptr;
    return target->queryDataObjectReader(key);
}

void DnD::onLoad(HINSTANCE instance) {
    instanceHandle = instance;
}
HINSTANCE DnD::moduleInstance() {
    return instanceHandle.load();
}

DndClient* DndClient::GetInstance() {
    static DndClient client;
    return &client;
}

void DndClient::initialize(HWND window) {
    sessionWindow = window;
    ++initializeCalls;
}
