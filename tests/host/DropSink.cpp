/*
 * Starts drop_sink.exe as a child process and reads back what it saw of a drag. The constructor
 * creates the named events and the shared view before the start, and hands their common prefix
 * over on the command line. Afterwards news comes back through the events, the shared counts that
 * seen() copies, and a report file. The waits for a DragOver, Drop or DragLeave look at the counts
 * first and sleep on changed_ only between looks; describe() gathers everything for a failure
 * message.
 */
#include "host/DropSink.h"

#include <cstdio>
#include <sstream>
#include <vector>

#include "host/EngineHost.h"
#include "host/FolderLinks.h"
#include "host/KeptProcessIds.h"
#include "host/ProcessStart.h"

namespace host {

// Works depth first, since RemoveDirectoryW takes only an empty folder. Errors are not reported: a
// file that cannot be deleted stays, and so do the folders above it.
void removeTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            // Tested before the directory bit: a link to a folder carries both attributes, and the
            // recursion would empty the folder at its other end.
            if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                // A link goes, never what it leads to.
                removeFolderLink(path);
            } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                removeTree(path);
            } else {
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL); // read-only files go too
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

DropSink::DropSink(const std::wstring& name, int x, int y, const DropSinkOptions& options) : x_(x), y_(y) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // Each sink's events and memory are its own: a sink of the same name earlier in this process could
    // still hold the earlier ones, already set.
    static LONG sinks = 0;
    // InterlockedIncrement returns the new value, so the first sink named "a" in process 1234
    // becomes "a-1234-1" and the next one "a-1234-2".
    const std::wstring unique = name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(InterlockedIncrement(&sinks));
    folder_ = options.folder.empty() ? std::wstring(temp) + L"vdtow-sink-" + unique : options.folder;
    // Beside the folder, not in it, so the report does not mix with the dropped files; removeTree
    // therefore misses it and it is deleted separately.
    reportPath_ = folder_ + L".report";
    prefix_ = L"vdtow_sink_" + unique;
    removeTree(folder_);
    CreateDirectoryW(folder_.c_str(), nullptr);
    DeleteFileW(reportPath_.c_str());
    // These three are manual-reset: once set they stay set, so a wait that begins late, or is
    // repeated, still succeeds.
    ready_ = CreateEventW(nullptr, TRUE, FALSE, (prefix_ + L"_ready").c_str());
    over_ = CreateEventW(nullptr, TRUE, FALSE, (prefix_ + L"_over").c_str());
    gone_ = CreateEventW(nullptr, TRUE, FALSE, (prefix_ + L"_gone").c_str());
    // Auto-reset: a successful wait consumes the signal, and several changes before a wait merge
    // into one. Waiters must therefore reread the counts, not count wake-ups.
    changed_ = CreateEventW(nullptr, FALSE, FALSE, (prefix_ + L"_seen").c_str());
    seen_ = std::make_unique<SinkSeenView>(prefix_);
    keepCursorOff(RECT{x, y, x + 200, y + 200});
    std::wstring mode;
    if (options.hashWhole) mode = L" hash";
    // Replaces the hash mode, while at-once is appended: with all three options set the command
    // ends in " join at-once".
    if (options.joinOnly) mode = L" join";
    if (options.exitAtOnce) mode += L" at-once";
    std::wstring command = L"\"" + EngineHost::exeFolder() + L"\\drop_sink.exe\" \"" + folder_ + L"\" \"" +
                           reportPath_ + L"\" " + prefix_ + L" " + std::to_wstring(x) + L" " +
                           std::to_wstring(y) + L" " + std::to_wstring(options.tailThreshold) + mode;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // A failed start does not throw. process_ then has no handle, waitReady returns false at once,
    // and describe() gives the error kept here.
    startProgram(command, false, startup, process_, &startError_);
    keepProcessId(process_.hProcess);
}

DropSink::~DropSink() {
    if (process_.hProcess) {
        // A zero time-out only asks whether the process has ended; one that still runs is killed.
        // The files stay until removeFiles() is called.
        if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0)
            TerminateProcess(process_.hProcess, 1);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    if (ready_) CloseHandle(ready_);
    if (over_) CloseHandle(over_);
    if (gone_) CloseHandle(gone_);
    if (changed_) CloseHandle(changed_);
}

void DropSink::removeFiles() {
    removeTree(folder_);
    DeleteFileW(reportPath_.c_str());
}

// The time-out must not be negative: -1 ms cast to DWORD is INFINITE. The same holds for waitOver
// and waitExit.
bool DropSink::waitReady(std::chrono::milliseconds timeout) {
    return process_.hProcess &&
           WaitForSingleObject(ready_, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

bool DropSink::waitOver(std::chrono::milliseconds timeout) {
    return WaitForSingleObject(over_, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

// Sets gone_ before waiting, since the sink may be holding its exit for it. A process that never
// started gives -1 too, not just a time-out.
int DropSink::waitExit(std::chrono::milliseconds timeout) {
    if (gone_) SetEvent(gone_);
    if (!process_.hProcess ||
        WaitForSingleObject(process_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<int>(code);
}

// The fields are read one by one while the sink may be writing, so they need not belong to one
// instant. Keep the counts ahead of lastX and lastY: waitOverAt relies on a point at least as new
// as its count.
SinkSeen DropSink::seen() const {
    SinkSeen copy{};
    if (const SinkSeen* shared = seen_->get()) {
        copy.enters = shared->enters;
        copy.overs = shared->overs;
        copy.leaves = shared->leaves;
        copy.drops = shared->drops;
        copy.lastX = shared->lastX;
        copy.lastY = shared->lastY;
        copy.filesDone = shared->filesDone;
        copy.reading = shared->reading;
        copy.readBytes = shared->readBytes;
    }
    return copy;
}

long DropSink::overs() const {
    const SinkSeen s = seen();
    return s.enters + s.overs;
}

bool DropSink::waitOverAt(long mark, POINT at, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The point is written before the count it goes with.
        const SinkSeen s = seen();
        // With a mark of 5, one DragEnter and five DragOvers are enough, provided the latest of
        // them came at the point; earlier positions are not kept.
        if (s.enters + s.overs > mark && s.lastX == at.x && s.lastY == at.y) return true;
        // Worked out anew on each turn, so signals for other changes do not stretch the deadline.
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Set by the sink at each call of the drag loop.
        if (rest.count() <= 0 ||
            WaitForSingleObject(changed_, static_cast<DWORD>(rest.count())) != WAIT_OBJECT_0)
            return false;
    }
}

// `before` must be taken ahead of the release: counts that already include the Drop would make
// this wait run to its time-out.
bool DropSink::waitDropOrLeave(const SinkSeen& before, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const SinkSeen s = seen();
        if (s.drops > before.drops || s.leaves > before.leaves) return true;
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (rest.count() <= 0 ||
            WaitForSingleObject(changed_, static_cast<DWORD>(rest.count())) != WAIT_OBJECT_0)
            return false;
    }
}

std::string DropSink::describe() const {
    const SinkSeen s = seen();
    std::ostringstream text;
    text << "the sink saw " << s.enters << " DragEnter, " << s.overs << " DragOver";
    if (s.enters + s.overs > 0) text << " (the last at (" << s.lastX << ", " << s.lastY << "))";
    text << ", " << s.leaves << " DragLeave and " << s.drops << " Drop; it read " << s.filesDone
         << " file(s) to their end";
    if (s.reading >= 0) text << " and " << s.readBytes << " bytes of file " << s.reading;
    // Stays at this value if the query fails, so such a process reads as still running. The null
    // handle is tested first below.
    DWORD code = STILL_ACTIVE;
    if (process_.hProcess) GetExitCodeProcess(process_.hProcess, &code);
    text << "; it "
         << (process_.hProcess == nullptr ? "never started (error " + std::to_string(startError_) + ")"
             : code == STILL_ACTIVE       ? "still runs"
                                          : "ended with " + std::to_string(code));
    const std::string lines = report();
    text << "; its report: " << (lines.empty() ? "(empty)" : "\n" + lines);
    return text.str();
}

// A report that cannot be opened and an empty one both give "", which describe() shows as
// "(empty)".
std::string DropSink::report() const {
    FILE* file = _wfopen(reportPath_.c_str(), L"rb");
    if (!file) return "";
    std::string text;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

} // namespace host
