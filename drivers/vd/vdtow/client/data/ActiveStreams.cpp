#include "client/data/ActiveStreams.h"

#include <cstdint>
#include <iomanip>
#include <ios>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "diagnostics/Trace.h"

#define STREAMS_TRACE(flag, level, number, ...)                                                              \
    DND_TRACE(flag, level, TraceFileId::ActiveStreams, number, traceMessageValues, __VA_ARGS__)

ActiveStreams::ActiveStreams() {
    STREAMS_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 10, "ActiveStreams");
}

namespace {
// Where the handles of the registries start: far from the small numbers and the addresses that a
// confused caller might pass, so that none of those is ever taken for a registered stream.
constexpr uint64_t FirstHandle = 0x5D70000000000000ull;
} // namespace

uint64_t ActiveStreams::addToActiveStreams(IStream* stream) {
    std::lock_guard<Mutex> lock(mutex);
    if (!open) return 0;
    const auto [entry, added] = streams.emplace(stream, 0);
    if (added) {
        const uint64_t handle = FirstHandle + lastHandle + 1;
        try {
            handles.emplace(handle, stream);
        } catch (...) {
            // Half registered, a stream whose owner fails to be made would stay behind it, freed.
            streams.erase(entry);
            throw;
        }
        ++lastHandle;
        entry->second = handle;
    }
    STREAMS_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 11, "addToActiveStreams", to_string(members()));
    return entry->second;
}

// Takes no lock: std::mutex is not recursive and the callers already hold it. A new caller must do
// the same.
std::unordered_set<IStream*> ActiveStreams::members() const {
    std::unordered_set<IStream*> set;
    for (const auto& [stream, handle] : streams)
        set.insert(stream);
    return set;
}

void ActiveStreams::setOpen(bool value) {
    std::lock_guard<Mutex> lock(mutex);
    open = value;
}

bool ActiveStreams::isActiveStream(IStream* stream) const {
    std::lock_guard<Mutex> lock(mutex);
    const bool found = stream != nullptr && streams.count(stream) != 0;
    STREAMS_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 17, "isActiveStream", stream, uint32_t{found});
    return found;
}

void ActiveStreams::removeFromActiveStreams(IStream* stream) {
    std::lock_guard<Mutex> lock(mutex);
    STREAMS_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 12, "removeFromActiveStreams", to_string(members()));
    const auto found = streams.find(stream);
    if (found != streams.end()) {
        handles.erase(found->second);
        streams.erase(found);
    }
    STREAMS_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 13, "removeFromActiveStreams", to_string(members()));
}

size_t ActiveStreams::count() const {
    std::lock_guard<Mutex> lock(mutex);
    return streams.size();
}

ComPtr<IStream> ActiveStreams::takeActiveStream(uint64_t handle) const {
    std::lock_guard<Mutex> lock(mutex);
    ComPtr<IStream> taken;
    const auto found = handles.find(handle);
    if (found != handles.end()) taken = found->second;
    return taken;
}

ComPtr<IStream> ActiveStreams::extractActiveStream(uint64_t handle) {
    std::lock_guard<Mutex> lock(mutex);
    const auto found = handles.find(handle);
    if (found == handles.end()) return nullptr;
    IStream* stream = found->second;
    STREAMS_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 12, "removeFromActiveStreams", to_string(members()));
    handles.erase(found);
    streams.erase(stream);
    STREAMS_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 13, "removeFromActiveStreams", to_string(members()));
    // The registry's own reference goes to the caller.
    return adoptComPtr(stream);
}

void ActiveStreams::releaseAllActiveStreams() {
    STREAMS_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 14, "releaseAllActiveStreams");
    std::unordered_map<IStream*, uint64_t> released;
    {
        std::lock_guard<Mutex> lock(mutex);
        released.swap(streams);
        handles.clear();
    }
    // Outside the lock: a release may call into another apartment, or back into a registry.
    for (const auto& [stream, handle] : released) {
        STREAMS_TRACE(KVT_INFO, TraceLevelNormal, 15, "releaseAllActiveStreams", stream);
        stream->Release();
    }
    std::lock_guard<Mutex> lock(mutex);
    STREAMS_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 16, "releaseAllActiveStreams", to_string(members()));
}

std::wstring ActiveStreams::to_string(const std::unordered_set<IStream*>& set) {
    std::wostringstream text;
    try {
        // Turns a failed write into an exception instead of silently cut text.
        // std::ios_base::failure derives from std::runtime_error, so its handler has to come
        // first.
        text.exceptions(std::ios::badbit | std::ios::failbit);
        text << L"Reader: allActiveStreams: count=" << set.size();
        for (IStream* stream : set) {
            // setw applies to the next insertion only, hence its place inside the loop. A stream
            // at 0x1A2B0 prints as 000000000001A2B0.
            text << L" stream=0x" << std::uppercase << std::hex << std::setw(16) << std::setfill(L'0')
                 << reinterpret_cast<uintptr_t>(stream) << std::dec << L".";
        }
    } catch (const std::ios_base::failure& e) {
        STREAMS_TRACE(KVT_ERROR, TraceLevelNormal, 18, "to_string", e.what());
    } catch (const std::runtime_error& e) {
        STREAMS_TRACE(KVT_ERROR, TraceLevelNormal, 19, "to_string", e.what());
    }
    try {
        return text.str();
    } catch (...) {
        return std::wstring();
    }
}

ActiveStreams& proxyActiveStreams() {
    // Never destroyed: see ~ActiveStreams.
    static ActiveStreams* registry = new ActiveStreams;
    return *registry;
}

ActiveStreams& readerActiveStreams() {
    // C++ initialises a local static once even when threads race to it, and an object made by new
    // is not destroyed at exit.
    static ActiveStreams* registry = new ActiveStreams;
    return *registry;
}

namespace {
// Both live from the module's load, the readers' first, and not from their first use.
[[maybe_unused]] ActiveStreams& readersAtLoad = readerActiveStreams();
[[maybe_unused]] ActiveStreams& proxiesAtLoad = proxyActiveStreams();
} // namespace
