/*
 * Runs drag_source.exe as a child whose stdout and stderr go into a pipe, and steers it through
 * two named events. The constructor creates pipe and events before the start, the wait methods
 * watch the process and the events, and text() drains the pipe into a string that keeps growing.
 */
#include "host/DragSource.h"

#include "host/EngineHost.h"
#include "host/KeptProcessIds.h"
#include "host/ProcessStart.h"

namespace host {

DragSource::DragSource(const std::wstring& kind, POINT from, POINT to, const std::wstring& arguments,
                       bool hold) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write = nullptr;
    // On failure process_ stays null, so started() is false and the waits return at once.
    if (!CreatePipe(&output_, &write, &inherit, 1 << 16)) return;
    // Only the write end may pass to the child; the read end stays with this process.
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = write;
    std::wstring command = L"\"" + EngineHost::exeFolder() + L"\\drag_source.exe\" " + kind + L" " +
                           std::to_wstring(from.x) + L" " + std::to_wstring(from.y) + L" " +
                           std::to_wstring(to.x) + L" " + std::to_wstring(to.y) + arguments;
    static LONG sources = 0;
    // Process id and counter keep the names apart between runs and sources: the first source of
    // process 1234 gets vdtow_drag_source_hold_1234_1, and the same with _returned.
    const std::wstring holdName = L"vdtow_drag_source_hold_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                  std::to_wstring(InterlockedIncrement(&sources));
    if (hold) {
        // Manual reset, so a letGo that comes before the source waits is not lost.
        hold_ = CreateEventW(nullptr, TRUE, FALSE, holdName.c_str());
        SetEnvironmentVariableW(L"VDTOW_DRAG_SOURCE_HOLD", holdName.c_str());
    }
    const std::wstring returnedName = holdName + L"_returned";
    returned_ = CreateEventW(nullptr, TRUE, FALSE, returnedName.c_str());
    SetEnvironmentVariableW(L"VDTOW_DRAG_SOURCE_RETURNED", returnedName.c_str());
    PROCESS_INFORMATION info{};
    if (startProgram(command, true, startup, info)) {
        process_ = info.hProcess;
        CloseHandle(info.hThread);
        keepProcessId(process_);
    }
    if (hold) SetEnvironmentVariableW(L"VDTOW_DRAG_SOURCE_HOLD", nullptr);
    SetEnvironmentVariableW(L"VDTOW_DRAG_SOURCE_RETURNED", nullptr);
    // With this copy closed, the pipe breaks once the child's end is gone.
    CloseHandle(write);
}

DragSource::~DragSource() {
    letGo();
    if (process_ != nullptr) {
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
        CloseHandle(process_);
    }
    if (output_ != nullptr) CloseHandle(output_);
    if (hold_ != nullptr) CloseHandle(hold_);
    if (returned_ != nullptr) CloseHandle(returned_);
}

void DragSource::letGo() {
    if (hold_ != nullptr) SetEvent(hold_);
}

bool DragSource::waitDragReturned(std::chrono::milliseconds timeout) {
    if (process_ == nullptr || returned_ == nullptr) return false;
    // Woken by the source once its line is written, or by its end.
    const HANDLE either[] = {returned_, process_};
    if (WaitForMultipleObjects(2, either, FALSE, static_cast<DWORD>(timeout.count())) == WAIT_TIMEOUT)
        return false;
    // The event follows the flushed line, so the text is already in the pipe; a source that ended
    // early leaves no "result=" here.
    return text().find("result=") != std::string::npos;
}

std::optional<DWORD> DragSource::waitExit(DWORD milliseconds) {
    if (process_ == nullptr || WaitForSingleObject(process_, milliseconds) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

std::string DragSource::text() {
    char chunk[512];
    DWORD read = 0, available = 0;
    // Peeking first keeps ReadFile from blocking while a running source has printed nothing new.
    while (output_ != nullptr && PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr) &&
           available > 0 && ReadFile(output_, chunk, sizeof chunk, &read, nullptr) && read > 0)
        text_.append(chunk, read);
    return text_;
}

} // namespace host
