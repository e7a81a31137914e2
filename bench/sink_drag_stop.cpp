// Drag after drag of a plain file group (no code of the module) from one drag thread into the suite's
// drop sink in a new process each time, carried as the in-process soak carries its drags out of the
// session: the platform's own behaviour over a long run. Stops at the first drag that does not end in a
// drop and prints what the desktop showed then. The sink ends as its Drop returns, as a program that
// closes on its drop does; with "waiting" it waits until this program saw DoDragDrop return, as the
// suite's tests let it.
//
//   sink_drag_stop [drags] [waiting]      (1,000 drags when not given)
#include <windows.h>

#include <ole2.h>
#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "doubles/local/LocalDataObject.h"
#include "host/SinkDrag.h"

int main(int argc, char** argv) {
    const int total = argc > 1 ? std::atoi(argv[1]) : 1000;
    const bool waiting = argc > 2 && std::strcmp(argv[2], "waiting") == 0;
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
    for (; done < total; ++done) {
        host::SinkDragScript script;
        script.name = L"stop-" + std::to_wstring(done);
        script.object = [&items] { return local_source::fileGroupObject(items); };
        script.sink.folder = output;
        script.sink.exitAtOnce = !waiting;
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
        if ((done + 1) % 100 == 0) std::printf("sink drag stop: %d drags\n", done + 1);
        std::fflush(stdout);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("sink drag stop: %d of %d drags ended in a drop (the sink %s), %.0f ms a drag\n", done, total,
                waiting ? "waiting for the drag's end" : "ending with its drop",
                done ? seconds * 1000 / done : 0.0);
    return done == total ? 0 : 1;
}
