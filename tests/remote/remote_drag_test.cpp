// End to end on the real platform: the module's remote data object is dragged with DoDragDrop onto the
// suite's drop sink in another process, which reads the descriptor and every stream with IStream::Read
// and writes the files. The bytes travel from the VDXFR.dll double through the StreamProxy of this
// process and COM's marshalling into the sink.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "host/Sha256.h"
#include "remote/RemoteDrag.h"
#include "remote/RemoteFixture.h"
#include "support/LongRuns.h"

namespace remote_tests {
namespace {

// Each test loads the double behind xfr() with files and faults, runs one drag into the sink
// process, then judges the outcome from three sides: the sink's report lines, the files left in
// its output folder, and the double's own record of calls, streams and buffers. Setup has to come
// before the drag, since the whole transfer happens inside runRemoteDrag. Expected bytes come from
// generated(), keyed by a file's position in the list, so that position ties together the source
// data, the sink's report lines and the comparison. The folder name given to drag() must be given
// to outputFolder() again to find the results.
constexpr uint64_t kHuge = (uint64_t{1} << 32) + 12345; // over 4 GiB: both size fields in use
// 64 MiB. Of the shared files only huge.bin is above it, so the sink fetches just that file's last
// 4096 bytes instead of copying over 4 GiB.
constexpr uint64_t kTailThreshold = 64ull << 20;

std::wstring outputFolder(const wchar_t* name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + L"vdtow-sink-" + name;
}

std::string sha256(const std::vector<uint8_t>& bytes) {
    host::Sha256 hash;
    hash.add(bytes.data(), bytes.size());
    return hash.hex();
}

// A file that cannot be opened gives an empty vector, just like an empty file, so a caller that
// expects no bytes must check existence separately.
std::vector<uint8_t> fileBytes(const std::wstring& path) {
    std::ifstream in(std::string(path.begin(), path.end()), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The pattern must cover a whole report line, because regex_match does not search within it: a
// total of 100000 does not match a line that ends in 1000000.
bool reportHas(const DragOutcome& outcome, const std::string& pattern) {
    const std::regex expression(pattern);
    for (const std::string& line : outcome.report) {
        if (std::regex_match(line, expression)) return true;
    }
    return false;
}

std::string reportText(const DragOutcome& outcome) {
    std::string text;
    for (const std::string& line : outcome.report)
        text += line + "\n";
    return text;
}

class RemoteDragTest : public RemoteFixture {
protected:
    // The order matters twice: the index selects the generated bytes, and the sink creates
    // directories in list order, so "sub" must precede the file inside it. The sizes surround the
    // sink's 64 KiB reads: none, one byte, exactly one chunk (a full read, then an empty one), and
    // 16 chunks plus one byte.
    const std::vector<XfrDoubleFile> files = {
        {L"empty.txt", 0, FD_FILESIZE, FILE_ATTRIBUTE_NORMAL},
        {L"one.bin", 1, FD_FILESIZE, FILE_ATTRIBUTE_NORMAL},
        {L"exact64k.bin", 65536, FD_FILESIZE, FILE_ATTRIBUTE_NORMAL},
        {L"sub", 0, FD_ATTRIBUTES, FILE_ATTRIBUTE_DIRECTORY},
        {L"sub\\mib-plus-one.bin", (1u << 20) + 1, FD_FILESIZE, FILE_ATTRIBUTE_NORMAL},
        {L"huge.bin", kHuge, FD_FILESIZE, FILE_ATTRIBUTE_NORMAL},
    };

    // The drag of the remote object into the folder, its large files checked by their last bytes.
    static DragScript scriptFor(const wchar_t* folder) {
        DragScript script;
        script.object = kObject;
        script.formats = kFileFormats;
        script.outputFolder = outputFolder(folder);
        script.tailThreshold = kTailThreshold;
        return script;
    }
    DragOutcome drag(const wchar_t* folder) { return runRemoteDrag(scriptFor(folder)); }

    void expectEveryFileIdentical(const std::wstring& folder, const DragOutcome& outcome) {
        for (uint32_t i = 0; i < files.size(); ++i) {
            const XfrDoubleFile& f = files[i];
            const std::wstring path = folder + L"\\" + f.name;
            const std::string name(path.begin(), path.end());
            if (f.attributes & FILE_ATTRIBUTE_DIRECTORY) {
                EXPECT_TRUE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) << name;
            } else if (f.size > kTailThreshold) {
                const std::vector<uint8_t> tail = fileBytes(path + L".tail");
                EXPECT_EQ(sha256(tail), sha256(generated(i, f.size - 4096, 4096))) << name << ": last bytes";
                // Must match the sink's "tail" line exactly. For huge.bin, index 5 and size
                // 4294979641, it expects high 1, low 12345, a Stat size of 4294979641 and a seek
                // position of 4294975545, which is 4096 before the end.
                const std::string sizes =
                    "tail " + std::to_string(i) + " high " + std::to_string(f.size >> 32) + " low " +
                    std::to_string(f.size & 0xFFFFFFFF) + " stat 00000000 " + std::to_string(f.size) +
                    " seek 00000000 " + std::to_string(f.size - 4096) + " read 00000000 4096";
                EXPECT_TRUE(reportHas(outcome, sizes)) << sizes << "\n" << reportText(outcome);
            } else {
                // Checked apart from the digest, because a missing empty.txt would hash the same
                // as an empty one.
                EXPECT_TRUE(exists(path)) << name;
                EXPECT_EQ(sha256(fileBytes(path)), sha256(generated(i, 0, static_cast<size_t>(f.size))))
                    << name;
            }
        }
    }
};

TEST_F(RemoteDragTest, FilesArriveByteIdenticalInTheSinksProcess) {
    xfr().setFiles(files);
    const DragOutcome outcome = drag(L"plain");
    EXPECT_EQ(outcome.result, DRAGDROP_S_DROP);
    EXPECT_EQ(outcome.effect, static_cast<DWORD>(DROPEFFECT_COPY));
    // The sink writes its report as it ends, so the exit code and report lines count only once it
    // has exited.
    ASSERT_TRUE(outcome.sinkExited);
    EXPECT_EQ(outcome.sinkExitCode, 0u) << reportText(outcome);
    EXPECT_TRUE(reportHas(outcome, "offered FileGroupDescriptorW FileContents")) << reportText(outcome);
    // A 4-byte count and six descriptors of 592 bytes: 4 + 6 * 592 = 3556.
    EXPECT_TRUE(reportHas(outcome, "descriptor 6 bytes 3556")) << reportText(outcome);
    expectEveryFileIdentical(outputFolder(L"plain"), outcome);

    // Every request was made on the thread that ran DoDragDrop, where COM delivered the sink's calls.
    const auto calls = xfr().calls();
    // Without this, an empty call list would let the thread check below pass having checked
    // nothing.
    ASSERT_FALSE(calls.empty());
    for (const XfrDoubleCall& c : calls) {
        if (c.kind != XfrCallFreeMemory) {
            EXPECT_EQ(c.thread, outcome.dragThread) << "call kind " << c.kind;
        }
    }
    EXPECT_EQ(xfr().openStreamCount(), 0u) << "the sink released every stream";
    EXPECT_EQ(xfr().outstandingBuffers(), 0u);
    EXPECT_EQ(xfr().badFrees(), 0u);
}

// Under Wine a drag thread that loses the foreground in the middle of its drag no longer gets the mouse
// input, so the release never reaches the key state that the drag loop passes its drop source, and the
// drag would never end (bench/sink_drag_stop shows it without the module). The drags of the suite end on
// the button as the desktop has it, so such a drag still drops.
TEST_F(RemoteDragTest, ADragWhoseThreadLostTheForegroundStillDrops) {
    xfr().setFiles({{L"small.txt", 1000, FD_FILESIZE, FILE_ATTRIBUTE_NORMAL}});
    // A window of this thread, clear of the drag's way, takes the foreground just before the release.
    HWND thief = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"foreground", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(thief, nullptr);
    DragScript script = scriptFor(L"foreground");
    script.timeout = std::chrono::seconds(20);
    script.beforeRelease = [thief] { SetForegroundWindow(thief); };
    const DragOutcome outcome = runRemoteDrag(script);
    DestroyWindow(thief);
    EXPECT_EQ(outcome.result, DRAGDROP_S_DROP);
    EXPECT_TRUE(reportHas(outcome, "file 0 read 00000000 1000")) << reportText(outcome);
}

// The sink takes a read shorter than it asked for as the end of the file, so a capped driver read
// passed straight on would cut the file. The stream has to gather several driver reads to fill
// each request.
TEST_F(RemoteDragTest, ShortDriverReadsStillGiveWholeFiles) {
    xfr().setFiles(files);
    XfrDoubleFault shortReads = fault(XfrCallRead);
    shortReads.readCap = 1000;
    xfr().addFault(shortReads);
    const DragOutcome outcome = drag(L"short");
    EXPECT_EQ(outcome.result, DRAGDROP_S_DROP);
    ASSERT_TRUE(outcome.sinkExited);
    expectEveryFileIdentical(outputFolder(L"short"), outcome);
    // Shows that the cap took effect: at 1000 bytes a read, the file of 1048577 bytes alone needs
    // at least 1049 reads.
    EXPECT_GT(xfr().callsOf(XfrCallRead).size(), 1000u);
}

TEST_F(RemoteDragTest, AFileTheDriverEndsEarlyIsAReadErrorInTheSinkNotAWholeFile) {
    const std::vector<XfrDoubleFile> cut = {
        {L"whole.bin", 100000, FD_FILESIZE, FILE_ATTRIBUTE_NORMAL},
        {L"cut.bin", (1u << 20) + 1, FD_FILESIZE, FILE_ATTRIBUTE_NORMAL},
    };
    xfr().setFiles(cut);
    XfrDoubleFault ends = fault(XfrCallRead);
    ends.endsEarly = 1;
    // whole.bin ends at 100000, before this offset, so the same fault leaves it complete.
    ends.endOffset = 200000; // within the 4th of the sink's 64 KiB reads of cut.bin
    xfr().addFault(ends);
    const DragOutcome outcome = drag(L"cut");
    // The drop still succeeds, since the sink accepts it whatever its reads return; the failure
    // shows only in the report.
    EXPECT_EQ(outcome.result, DRAGDROP_S_DROP);
    ASSERT_TRUE(outcome.sinkExited);
    EXPECT_TRUE(reportHas(outcome, "file 0 read 00000000 100000")) << reportText(outcome);
    // Three full reads give 3 * 65536 = 196608 bytes. The fourth would cover offset 200000 and
    // fails with STG_E_READFAULT, and the sink adds nothing to its total for a failed read.
    EXPECT_TRUE(reportHas(outcome, "file 1 read 8003001e 196608")) << reportText(outcome);
    EXPECT_FALSE(reportHas(outcome, "file 1 read 00000000 .*")) << reportText(outcome);
    EXPECT_EQ(xfr().openStreamCount(), 0u);
}

// The first name is harmless on purpose: one bad entry must make the whole descriptor fail, not
// just drop out of the list.
TEST_F(RemoteDragTest, AMaliciousDescriptorGivesTheSinkAnErrorAndNoFile) {
    xfr().setFiles(files);
    std::vector<uint8_t> hostile(4 + 2 * 592, 0);
    // The low byte of the little-endian item count.
    hostile[0] = 2;
    const wchar_t* names[] = {L"fine.txt", L"..\\..\\escaped.txt"};
    // cFileName lies 72 bytes into each 592-byte descriptor, so the names start at bytes 76 and
    // 668. The zero-filled buffer supplies their terminators.
    for (int i = 0; i < 2; ++i)
        memcpy(hostile.data() + 4 + i * 592 + 72, names[i], wcslen(names[i]) * 2);
    xfr().setDescriptor(hostile.data(), static_cast<uint32_t>(hostile.size()));
    const std::wstring folder = outputFolder(L"hostile");
    const std::wstring escaped = folder + L"\\..\\..\\escaped.txt";
    DeleteFileW(escaped.c_str()); // what a run without the check would have left
    const DragOutcome outcome = drag(L"hostile");
    ASSERT_TRUE(outcome.sinkExited);
    // E_FAIL from the sink's GetData for the descriptor, after which it returns without asking for
    // any contents.
    EXPECT_TRUE(reportHas(outcome, "descriptor error 80004005")) << reportText(outcome);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    int entries = 0;
    // A folder that does not exist also counts as nothing written.
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) ++entries;
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    EXPECT_EQ(entries, 0) << "nothing written";
    EXPECT_FALSE(exists(escaped));
    EXPECT_TRUE(xfr().callsOf(XfrCallOpenStream).empty());
    EXPECT_EQ(xfr().outstandingBuffers(), 0u);
}

TEST_F(RemoteDragTest, AFileOfFiveGibArrivesWholeAndByteIdentical) {
    if (!longRuns()) GTEST_SKIP() << "a long run: set VDTOW_LONG_RUNS=1";
    constexpr uint64_t kFiveGib = (5ull << 30) + 4097; // both size fields in use, no whole chunk at the end
    const std::vector<XfrDoubleFile> big = {{L"five gib.bin", kFiveGib, FD_FILESIZE, FILE_ATTRIBUTE_NORMAL}};
    xfr().setFiles(big);
    xfr().setRecording(false);
    // The expected digest is made on another thread while the drag runs.
    auto expected = std::async(std::launch::async, [&] { return host::sha256OfGenerated(0, kFiveGib); });
    DragScript script = scriptFor(L"five-gib");
    script.hashWhole = true;
    script.timeout = std::chrono::minutes(20);
    const auto start = std::chrono::steady_clock::now();
    const DragOutcome outcome = runRemoteDrag(script);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(outcome.result, DRAGDROP_S_DROP);
    ASSERT_TRUE(outcome.sinkExited);
    const std::string digest = expected.get();
    const std::string line = "hash 0 read 00000000 " + std::to_string(kFiveGib) + " " + digest;
    EXPECT_TRUE(reportHas(outcome, line)) << line << "\n" << reportText(outcome);
    EXPECT_EQ(xfr().openStreamCount(), 0u);
    std::printf("large-file: remote to local, %llu bytes in %.1f s, %.1f MiB/s\n",
                static_cast<unsigned long long>(kFiveGib), seconds, kFiveGib / seconds / 1048576.0);
}

} // namespace
} // namespace remote_tests
