#pragma once
// A registry of the streams that the module handed across a boundary and that are still alive, so that
// they can be looked up before use and let go of when the channel closes or the module unloads. The
// driver's callback threads and OLE's thread use the registries at once, so each takes a lock.
#include <windows.h>

#include <objidl.h>

#include <mutex>
#include <string>
#include <unordered_set>

#include "client/ComObject.h"

class ActiveStreams {
public:
    ActiveStreams();
    // Releases nothing: static destructors run under the loader lock, and at process exit nothing is
    // let go of. releaseRegisteredStreams does it at channel close and module unload.
    virtual ~ActiveStreams() = default;
    ActiveStreams(const ActiveStreams&) = delete;
    ActiveStreams& operator=(const ActiveStreams&) = delete;

    // Takes or drops no reference: what a membership means is the convention of the registry's users.
    // While the registry is closed it registers nothing and answers false.
    bool addToActiveStreams(IStream* stream);
    // A closed registry takes no stream until it is opened again; it is open from its construction.
    void setOpen(bool open);
    bool isActiveStream(IStream* stream) const;
    void removeFromActiveStreams(IStream* stream);
    size_t count() const;

    // The stream with a reference of the caller's own, taken under the lock, or null when it is not
    // registered. Only for a registry that holds a reference of each stream it keeps.
    ComPtr<IStream> takeActiveStream(IStream* stream) const;

    // For a registry that holds a reference of each stream it keeps: removes the stream and hands its
    // reference to the caller, under the lock, so that of two releases of one handle only one takes it.
    // Null when the stream is not registered.
    ComPtr<IStream> extractActiveStream(IStream* stream);

    // For a registry that holds a reference of each stream it keeps: empties the set and lets go of
    // those references, after the lock is dropped.
    void releaseAllActiveStreams();

    // Calls `visit` on every stream under the lock, then empties the set. A registered stream whose
    // owner removes it on destruction stays a whole object while it is visited.
    template <class Visit> void drainActiveStreams(Visit&& visit) {
        std::lock_guard<std::mutex> lock(mutex);
        for (IStream* stream : streams)
            visit(stream);
        streams.clear();
    }

    // "Reader: allActiveStreams: count=<n>" and " stream=0x<16 hex digits>." for each stream.
    static std::wstring to_string(const std::unordered_set<IStream*>& streams);

private:
    mutable std::mutex mutex;
    std::unordered_set<IStream*> streams;
    bool open = true;
};

// Every StreamProxy alive, from its construction to its destruction; holds no reference.
ActiveStreams& proxyActiveStreams();
// The local file-contents streams handed to the server; holds the one reference of each.
ActiveStreams& readerActiveStreams();
