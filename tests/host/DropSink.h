#pragma once
// The suite's drop sink (drop_sink.exe) in a process of its own: a topmost window that takes one
// file-group drop and writes the dropped files into a folder.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "host/DragSteps.h"
#include "host/SinkSeen.h"

namespace host {

struct DropSinkOptions {
    std::wstring folder; // emptied and made first; empty: one of its own in the temporary folder
    uint64_t tailThreshold = 1ull << 40; // files above it are checked by their last bytes only
    bool hashWhole = false;              // it reads every file whole and reports its SHA-256, writing nothing
    bool joinOnly = false; // it joins each name to its folder as PathCombineW does, reads and writes nothing
    // It ends as its Drop returns instead of waiting until waitExit says that the drag is over; under Wine
    // the source then keeps that connection's handles, and now and then loses the reply of that Drop.
    bool exitAtOnce = false;
};

class DropSink : public DropTargetView {
public:
    // Starts the sink with its window at (x, y), 200 x 200; `name` makes its folder and events unique.
    // A cursor where the window is to appear is moved off it first (see host::keepCursorOff).
    DropSink(const std::wstring& name, int x, int y, const DropSinkOptions& options = {});
    ~DropSink();
    DropSink(const DropSink&) = delete;
    DropSink& operator=(const DropSink&) = delete;

    bool waitReady(std::chrono::milliseconds timeout);
    // A drag over the window was answered with the copy effect.
    bool waitOver(std::chrono::milliseconds timeout);
    // The drag is over: the sink, which has handled its drop, may exit now. Its exit code, or -1 on
    // time-out.
    int waitExit(std::chrono::milliseconds timeout);
    std::string report() const;
    // What it saw of the drag and read so far, and its report: for the message of a step that failed.
    std::string describe() const override;
    // A copy of what it has seen so far (zeros when the memory could not be shared).
    SinkSeen seen() const;
    // DropTargetView: its DragEnter and DragOver calls.
    long overs() const override;
    bool waitOverAt(long mark, POINT at, std::chrono::milliseconds timeout) override;
    // A Drop, or a DragLeave, after the counts of `before`; false after the time-out.
    bool waitDropOrLeave(const SinkSeen& before, std::chrono::milliseconds timeout);
    // Its folder and its report go; for a sink that has ended.
    void removeFiles();
    const std::wstring& folder() const { return folder_; }
    HANDLE process() const { return process_.hProcess; }
    POINT centre() const { return {x_ + 100, y_ + 100}; }

private:
    std::wstring folder_;
    std::wstring reportPath_;
    std::wstring prefix_;
    int x_ = 0, y_ = 0;
    HANDLE ready_ = nullptr;
    HANDLE over_ = nullptr;
    HANDLE gone_ = nullptr;
    HANDLE changed_ = nullptr; // set by the sink at each change of what it has seen
    std::unique_ptr<SinkSeenView> seen_;
    PROCESS_INFORMATION process_{};
    DWORD startError_ = 0;
};

// Removes a folder and everything under it, read-only files too; a link under it goes, never what it
// leads to.
void removeTree(const std::wstring& folder);

} // namespace host
