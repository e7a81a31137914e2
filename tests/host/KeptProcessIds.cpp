#include "host/KeptProcessIds.h"

#include <mutex>
#include <vector>

namespace host {
namespace {

struct Kept {
    std::mutex mutex;
    std::vector<HANDLE> handles; // closed by the end of the process, never before
};

Kept& kept() {
    static Kept* const instance = new Kept; // outlives every static that may start a program
    return *instance;
}

} // namespace

void keepProcessId(HANDLE process) {
    HANDLE own = nullptr;
    if (process == nullptr ||
        !DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &own, SYNCHRONIZE, FALSE, 0))
        return;
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    k.handles.push_back(own);
}

DWORD keptProcessIds() {
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    return static_cast<DWORD>(k.handles.size());
}

} // namespace host
