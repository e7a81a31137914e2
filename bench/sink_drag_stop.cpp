// Drag after drag with no code of the module, as the in-process soak runs its drags: a plain file group
// dragged from one drag thread into the suite's drop sink in a new process each time, alternating with the
// suite's drag source in a new process dragging its file group onto a drop target of this process. The
// platform's own behaviour over a long run: it stops at the first drag that does not end in a drop and
// prints what the desktop showed then. As a program would, the sink ends as its Drop returns and the drop
// source takes the button from the keys the drag loop passes; with "avoiding", the sink waits until this
// program saw DoDragDrop return and the drop source reads the button itself, as the suite's tests do.
// With "steal", another thread of this program takes the foreground just before each release, as the
// desktop's program now and then does under load: the drag thread then no longer gets the mouse input.
//
//   sink_drag_stop [drags] [avoiding] [steal]      (1,000 drags when not given)
#include <windows.h>

#include <ole2.h>
#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/DragDesktop.h"
#include "doubles/local/LocalDataObject.h"
#include "host/DragSource.h"
#include "host/SinkDrag.h"

namespace {

// The drag source's drop onto this program's target: its exit code, 0 for a drop.
DWORD dragOntoTarget(POINT to) {
    host::DragSource program(L"group", {200, 200}, to);
    return program.started() ? program.waitExit(30000).value_or(0xFFFFFFFF) : 0xFFFFFFFE;
}

} // namespace

int main(int argc, char** argv) {
    const int total = argc > 1 ? std::atoi(argv[1]) : 1000;
    bool avoiding = false, steal = false;
    for (int i = 2; i < argc; ++i) {
        avoiding |= std::strcmp(argv[i], "avoiding") == 0;
        steal |= std::strcmp(argv[i], "steal") == 0;
    }
    if (FAILED(OleInitialize(nullptr))) return 3;
    // The soak's remote files, in size and shape.
    local_source::GroupItem folder, small, chunkAndOne, empty;
    folder.name = L"soak";
    folder.directory = true;
    small.name = L"soak\\small.txt";
    small.bytes.assign(1000, 's');
    chunkAndOne.name = L"soak\\chunk and one.bin";
    chunkAndOne.bytes.assign(65537, 'c');
    empty.name = L"empty.txt";
    const std::vector<local_source::GroupItem> items = {folder, small, chunkAndOne, empty};
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring output =
        std::wstring(temp) + L"vdtow-sink-drag-stop-" + std::to_wstring(GetCurrentProcessId());
    const auto begin = std::chrono::steady_clock::now();
    int done = 0;
    // Where the soak has the module's drop target.
    const RECT placement{760, 420, 1000, 660};
    client_tests::WindowThread targetThread(placement);
    auto target = makeComObject<client_tests::RecordingDropTarget>();
    HRESULT registered = E_FAIL;
    targetThread.run([&] { registered = RegisterDragDrop(targetThread.window(), target.Get()); });
    if (registered != S_OK) return 4;
    const POINT targetCentre{(placement.left + placement.right) / 2, (placement.top + placement.bottom) / 2};
    for (; done < total; ++done) {
        if (done % 2 == 1) {
            const DWORD code = dragOntoTarget(targetCentre);
            if (code != 0) {
                std::printf("sink drag stop: drag %d of %d, onto this program, ended with %lu\n", done, total,
                            static_cast<unsigned long>(code));
                break;
            }
            continue;
        }
        host::SinkDragScript script;
        script.name = L"stop-" + std::to_wstring(done);
        script.object = [&items] { return local_source::fileGroupObject(items); };
        script.sink.folder = output;
        script.sink.exitAtOnce = !avoiding;
        script.buttonFromKeys = !avoiding;
        if (steal) {
            script.beforeRelease = [&targetThread] {
                targetThread.run([&targetThread] { SetForegroundWindow(targetThread.window()); });
            };
        }
        script.sinkAt = POINT{300, 600};
        const host::SinkDragOutcome outcome = host::dragIntoSink(script);
        const bool dropped = outcome.result == DRAGDROP_S_DROP && outcome.sinkExited &&
                             outcome.sinkExitCode == 0 && outcome.failures.empty();
        if (!dropped) {
            std::printf(
                "sink drag stop: drag %d of %d did not end in a drop: DoDragDrop %08lx, the sink %s %lu\n",
                done, total, static_cast<unsigned long>(outcome.result),
                outcome.sinkExited ? "exited with" : "still ran, killed;",
                static_cast<unsigned long>(outcome.sinkExitCode));
            for (const std::string& failure : outcome.failures)
                std::printf("  %s\n", failure.c_str());
            for (const std::string& line : outcome.report)
                std::printf("  sink: %s\n", line.c_str());
            break;
        }
        if ((done + 2) % 100 == 0) std::printf("sink drag stop: %d drags\n", done + 2);
        std::fflush(stdout);
    }
    targetThread.run([&] { RevokeDragDrop(targetThread.window()); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("sink drag stop: %d of %d drags ended in a drop (%s), %.0f ms a drag\n", done, total,
                avoiding ? "the suite's avoidance" : "as programs do", done ? seconds * 1000 / done : 0.0);
    return done == total ? 0 : 1;
}
