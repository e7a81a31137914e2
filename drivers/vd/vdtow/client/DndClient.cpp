#include "client/DndClient.h"

namespace {
std::atomic<HINSTANCE> instanceHandle{nullptr};
} // namespace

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
