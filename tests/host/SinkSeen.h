#pragma once
// What the drop sink has seen of its drag so far, in memory shared between drop_sink.exe and the test
// that started it: the drag loop's calls into its drop target, the point of the last one, and how far it
// read. The test steps its drag on it, and a sink that did not finish says with it what it saw. Written
// only by the sink's one thread; each field is read on its own. Header only: both programs use it.
#include <windows.h>

#include <cstdint>
#include <string>

namespace host {

struct SinkSeen {
    volatile LONG enters;
    volatile LONG overs;
    volatile LONG leaves;
    volatile LONG drops;
    // The screen point of the last DragEnter or DragOver, written before the count that it goes with.
    volatile LONG lastX;
    volatile LONG lastY;
    volatile LONG filesDone;   // files read to their end or to their error
    volatile LONG reading;     // the index of the file being read, -1 when none
    volatile LONG64 readBytes; // of that file so far
};

// The mapping's name, from the sink's event prefix; the event `<prefix>_seen` is set at each change.
inline std::wstring sinkSeenName(const std::wstring& prefix) {
    return prefix + L"_seen_state";
}

// One view of the mapping. The test makes it before it starts the sink, which opens the same one.
class SinkSeenView {
public:
    explicit SinkSeenView(const std::wstring& prefix) {
        mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(SinkSeen),
                                      sinkSeenName(prefix).c_str());
        const bool made = GetLastError() != ERROR_ALREADY_EXISTS;
        if (mapping_ != nullptr)
            seen_ = static_cast<SinkSeen*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, sizeof(SinkSeen)));
        if (made && seen_ != nullptr) seen_->reading = -1; // the rest starts as the system's zeros
    }
    ~SinkSeenView() {
        if (seen_ != nullptr) UnmapViewOfFile(const_cast<SinkSeen*>(seen_));
        if (mapping_ != nullptr) CloseHandle(mapping_);
    }
    SinkSeenView(const SinkSeenView&) = delete;
    SinkSeenView& operator=(const SinkSeenView&) = delete;

    SinkSeen* get() const { return seen_; }

private:
    HANDLE mapping_ = nullptr;
    SinkSeen* seen_ = nullptr;
};

} // namespace host
