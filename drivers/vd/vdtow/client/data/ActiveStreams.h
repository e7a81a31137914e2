#pragma once
// A registry of the streams that the module handed across a boundary and that are still alive, so that
// they can be looked up before use and let go of when the channel closes or the module unloads. The
// driver's callback threads and OLE's thread use the registries at once, so each takes a lock.
#include <windows.h>

#include <objidl.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "client/ComObject.h"
#include "diagnostics/Mutex.h"

class ActiveStreams {
public:
    ActiveStreams();
    // Releases nothing: static destructors run under the loader lock, and at process exit nothing is
    // let go of. releaseRegisteredStreams does it at channel close and module unload.
    virtual ~ActiveStreams() = default;
    ActiveStreams(const ActiveStreams&) = delete;
    ActiveStreams& operator=(const ActiveStreams&) = delete;

    // Takes or drops no reference: what a membership means is the convention of the registry's users.
    // Returns the stream's handle: the one it got when it was first registered, if it still is, else a new
    // one. Handles are never used twice in a process, so a handle that went stale names no stream
    // registered after it, not even one that the allocator put at the same address. While the registry is
    // closed it registers nothing and answers 0.
    uint64_t addToActiveStreams(IStream* stream);
    // A closed registry takes no stream until it is opened again; it is open from its construction.
    void setOpen(bool open);
    bool isActiveStream(IStream* stream) const;
    void removeFromActiveStreams(IStream* stream);
    size_t count() const;

    // The stream registered under `handle`, with a reference of the caller's own taken under the lock, or
    // null when none is. Only for a registry that holds a reference of each stream it keeps.
    ComPtr<IStream> takeActiveStream(uint64_t handle) const;

    // For a registry that holds a reference of each stream it keeps: removes the stream registered under
    // `handle` and hands its reference to the caller, under the lock, so that of two releases of one
    // handle only one takes it. Null when none is registered under it.
    ComPtr<IStream> extractActiveStream(uint64_t handle);

    // For a registry that holds a reference of each stream it keeps: empties the set and lets go of
    // those references, after the lock is dropped.
    void releaseAllActiveStreams();

    // Calls `visit` on every stream under the lock, then empties the set. A registered stream whose
    // owner removes it on destruction stays a whole object while it is visited.
    template <class Visit> void drainActiveStreams(Visit&& visit) {
        std::lock_guard<Mutex> lock(mutex);
        for (const auto& [stream, handle] : streams)
            visit(stream);
        streams.clear();
        handles.clear();
    }

    // "Reader: allActiveStreams: count=<n>" and " stream=0x<16 hex digits>." for each stream.
    static std::wstring to_string(const std::unordered_set<IStream*>& streams);

private:
    std::unordered_set<IStream*> members() const;

    mutable Mutex mutex;
    std::unordered_map<IStream*, uint64_t> streams; // each registered stream and its handle
    std::unordered_map<uint64_t, IStream*> handles; // the same, by handle
    uint64_t lastHandle = 0;
    bool open = true;
};

// Every StreamProxy alive, from its construction to its destruction; holds no reference.
ActiveStreams& proxyActiveStreams();
// The local file-contents streams handed to the server; holds the one reference of each.
ActiveStreams& readerActiveStreams();
