#pragma once
// The suite's drag source (drag_source.exe) in a process of its own: a local application that presses the
// left button on its window at one point, runs DoDragDrop, carries the drag to another point, releases once
// the target answered copy, and prints what DoDragDrop returned.
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

namespace host {

class DragSource {
public:
    // `kind` and `arguments` as drag_source.exe takes them after the two points ("group", "list" and paths).
    // With `hold`, the source keeps its data object and streams alive after DoDragDrop until letGo.
    DragSource(const std::wstring& kind, POINT from, POINT to, const std::wstring& arguments = L"",
               bool hold = false);
    ~DragSource(); // ends the process if it still runs
    DragSource(const DragSource&) = delete;
    DragSource& operator=(const DragSource&) = delete;

    bool started() const { return process_ != nullptr; }
    HANDLE process() const { return process_; }
    // The exit code once it ended within the time, else nothing.
    std::optional<DWORD> waitExit(DWORD milliseconds);
    // What it printed so far: "result=0x... effect=N feedback=N" once DoDragDrop returned.
    std::string text();
    // Waits until it printed what DoDragDrop returned, which it signals; false after the time-out or once it
    // ended without printing it.
    bool waitDragReturned(std::chrono::milliseconds timeout);
    // A held source releases its data object and exits.
    void letGo();

private:
    HANDLE process_ = nullptr;
    HANDLE output_ = nullptr;
    HANDLE hold_ = nullptr;
    HANDLE returned_ = nullptr; // set by the source once it printed what DoDragDrop returned
    std::string text_;
};

} // namespace host
