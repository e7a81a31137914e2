// Drag after drag through the real vdtow.dll, loaded by path in the test host with the server peer and the
// VDXFR.dll double, alternating directions: the server's drag start becomes the module's own DoDragDrop,
// dropped on the suite's sink in another process, which writes the remote files; and the suite's drag
// source in another process drags a file list onto the session window, whose files the server pulls
// through the double's callback side before it answers the drop. Every file is checked byte for byte.
// After each drag nothing of it stays, as seen from outside the module: the double has no remote stream
// open and no buffer out; the server's requests naming the finished drag's reader are refused, the
// streams it had opened no longer read, and the local files are no longer held open. The process's
// handles, threads and private bytes are printed at the start, after the warm-up, after 100 drags and
// at the end, and their growth after the warm-up is bounded. 100 drags, 1,000 with VDTOW_LONG_RUNS.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/ServerReads.h"
#include "client/data/records/OpenStreamRequest.h"
#include "doubles/local/SuiteFileGroup.h"
#include "doubles/vdxfr/XfrContent.h"
#include "doubles/vdxfr/XfrDoubleClient.h"
#include "doubles/vdxfr/XfrDoubleServer.h"
#include "host/DesktopInput.h"
#include "host/DragSource.h"
#include "host/DropSink.h"
#include "host/EngineHost.h"
#include "host/KeptProcessIds.h"
#include "host/ProcessUsage.h"
#include "host/RelayedDrag.h"
#include "host/ServerPeer.h"
#include "integration/ClientWindows.h"
#include "integration/ExportSteps.h"
#include "soak/SinkDrags.h"
#include "support/LongRuns.h"

namespace {

using namespace std::chrono_literals;

int drags() {
    return longRuns() ? 1000 : 100;
}

constexpr POINT kSinkAt{200, 500}; // the sink's 200 x 200 window, clear of the session window
constexpr uint64_t kRemoteObjects = 0x0000'00C0'FFEE'0000ull;

// The remote files of every drag out of the session; each byte comes from the index and the offset.
const std::vector<XfrDoubleFile> kRemoteFiles = {
    {L"soak", 0, FD_ATTRIBUTES, FILE_ATTRIBUTE_DIRECTORY},
    {L"soak\\small.txt", 1000, FD_FILESIZE, FILE_ATTRIBUTE_NORMAL},
    {L"soak\\chunk and one.bin", 65537, FD_FILESIZE, FILE_ATTRIBUTE_NORMAL},
    {L"empty.txt", 0, FD_FILESIZE, FILE_ATTRIBUTE_NORMAL},
};

// The local files of every drag into the session: a file and a folder of two, dropped as a file list.
struct LocalFile {
    const wchar_t* name;
    size_t size;
};
const std::vector<LocalFile> kLocalFiles = {
    {L"notes.txt", 5000}, {L"pictures\\one.raw", 70000}, {L"pictures\\two.raw", 123}};

std::optional<std::string> readWhole(const std::wstring& path) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string bytes;
    char chunk[1 << 16];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0)
        bytes.append(chunk, read);
    CloseHandle(file);
    return bytes;
}

void writeWhole(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "the file is held open: " << GetLastError();
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_TRUE(ok && written == bytes.size());
}

// Nobody else has the file open: an open that shares nothing succeeds.
bool openExclusively(const std::wstring& path) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

// What the module lets go of on threads of its own (the double's callback threads, the sink's last
// releases through COM) is seen only from outside, when it is gone: looked at until it holds or `bound`
// passes.
bool holdsWithin(const std::function<bool()>& condition, std::chrono::milliseconds bound = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        Sleep(1);
    }
    return true;
}

std::string narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// A drag that has not ended when its test step fails is cancelled, so that the process can end.
struct CancelUnlessEnded {
    bool ended = false;
    ~CancelUnlessEnded() {
        if (ended) return;
        try {
            host::mouseButton(false);
            host::keyboardKey(VK_ESCAPE, true);
            host::keyboardKey(VK_ESCAPE, false);
        } catch (const std::exception&) {
            // The test has failed already; a cancel that could not be sent leaves it to the process's end.
        }
    }
};

void print(const char* when, int done, const host::ProcessUsage& u, DWORD kept) {
    std::printf("dll soak: %s, %d drags: %lu handles (and %lu of ended programs kept), %lu threads, %.1f MiB "
                "private\n",
                when, done, static_cast<unsigned long>(u.handles), static_cast<unsigned long>(kept),
                static_cast<unsigned long>(u.threads), u.privateBytes / 1048576.0);
    std::fflush(stdout);
}

class DllSoakTest : public ::testing::Test {
protected:
    static host::HostOptions options() {
        host::HostOptions o; // bin/vlink_full/vdtow.dll
        o.engine.visibleWindow = true;
        return o;
    }

    void SetUp() override {
        ASSERT_EQ(h.load(), 0);
        ASSERT_EQ(h.open(), host::kStatusSuccess);
        ASSERT_NO_FATAL_FAILURE(integration::completeHandshake(h.engine(), peer));
        proxy = integration::waitForSourceProxyWindow(5s);
        ASSERT_NE(proxy, nullptr) << "the client did not start";
        SetWindowPos(session(), HWND_TOP, 620, 100, 400, 300, SWP_SHOWWINDOW);
        ASSERT_TRUE(integration::waitForDropTarget(session(), true, 5s));
        // The server agrees on the formats, so that local drags qualify.
        peer.send(host::encode::registerFormat(peer.nextSeq(), {0xD002, 0xD003, 15}));
        ASSERT_TRUE(peer.waitFor(host::kRegisterFormatReply, 5s));
        // The server's answer to every drag over the session: copy.
        // (The peer's own numbers are taken under the lock it holds while it asks for a reply.)
        peer.setAutoReply(host::kDragStart, [this](const host::PeerMessage&) -> std::optional<host::Bytes> {
            return host::encode::sendFeedback(feedbackSeq += 2, DROPEFFECT_COPY);
        });
        xfr().reset();
        xfr().setRecording(false);
        xfr().setFiles(kRemoteFiles);
        host::removeTree(localRoot);
        ASSERT_TRUE(CreateDirectoryW(localRoot.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((localRoot + L"\\pictures").c_str(), nullptr));
    }
    void TearDown() override {
        peer.answerWaitingRequests(); // a failed drag's drop would hold the source-proxy thread
        peer.clearAutoReplies();
        host::removeTree(localRoot);
    }

    static XfrDouble& xfr() { return XfrDouble::get(); }
    HWND session() { return h.engine().sessionWindow(); }
    POINT sessionCentre() {
        RECT r{};
        GetWindowRect(session(), &r);
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // The process's usage; of its handles, those it holds to keep ended programs' ids are left out.
    host::ProcessUsage usage() const {
        host::ProcessUsage u = host::processUsage();
        u.handles -= std::min(u.handles, host::keptProcessIds());
        return u;
    }
    // The host's own records of the drag before: a drag looks only at its own, and they do not grow.
    void forgetTheLastDrag() {
        h.engine().clearRequests();
        h.engine().clearWrites();
        peer.clearReceived();
    }

    // The handles that Wine keeps for each program that took a drop of this process's and ended, from
    // drags of a plain data object: none while the sink waits for the drag's end, else a pipe and an
    // event of the connection of each sink that ended before the drag let go of its drop target. They come
    // whole, so the mean over a few drags, blurred by other handles of the process that come and go
    // meanwhile, is rounded.
    double platformHandlesPerDrop() {
        soak::plainDragIntoSink(L"soak-plain", kSinkAt);
        const DWORD before = usage().handles;
        constexpr int kDrops = 8;
        for (int i = 0; i < kDrops; ++i)
            soak::plainDragIntoSink(L"soak-plain" + std::to_wstring(i), kSinkAt);
        const double mean = (static_cast<double>(usage().handles) - before) / kDrops;
        std::printf("dll soak: Wine keeps %.2f handles for each drop into a program that then ended\n", mean);
        return std::max(0.0, std::round(mean));
    }

    void remoteToLocal(int n) {
        forgetTheLastDrag();
        host::DropSink sink(L"soak" + std::to_wstring(n), kSinkAt.x, kSinkAt.y);
        struct Remove {
            const std::wstring& folder;
            ~Remove() {
                host::removeTree(folder);
                DeleteFileW((folder + L".report").c_str());
            }
        } remove{sink.folder()};
        ASSERT_TRUE(sink.waitReady(10s)) << "the drop sink did not start";
        const uint64_t object = kRemoteObjects + static_cast<uint64_t>(n);
        CancelUnlessEnded cancel;
        // The drag starts where the cursor is: on the session window, as a drag leaving the session would;
        // the user carries it onto the local application and lets go.
        host::RelayedDragScript drag;
        drag.proxy = proxy;
        drag.start = sessionCentre();
        drag.startDrag = [&] {
            peer.send(host::encode::dragStart(peer.nextSeq(), object, MK_LBUTTON, 10, 20, DROPEFFECT_COPY,
                                              {0xD002, 0xD003}));
        };
        drag.to = sink.centre();
        drag.target = &sink;
        ASSERT_EQ(host::carryRelayedDrag(h.engine(), drag), "") << sink.describe();
        const auto complete = peer.waitFor(host::kDragComplete, 30s);
        ASSERT_TRUE(complete) << "no DragComplete";
        cancel.ended = true;
        EXPECT_EQ(complete->object, object);
        EXPECT_EQ(complete->effect, static_cast<uint32_t>(DROPEFFECT_COPY));
        EXPECT_EQ(complete->result, static_cast<uint32_t>(DRAGDROP_S_DROP));
        ASSERT_EQ(sink.waitExit(30s), 0) << sink.describe();
        for (uint32_t i = 0; i < kRemoteFiles.size(); ++i) {
            if (kRemoteFiles[i].attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            const std::wstring path = sink.folder() + L"\\" + kRemoteFiles[i].name;
            const auto got = readWhole(path);
            ASSERT_TRUE(got) << narrow(path) << " was not written\n" << sink.describe();
            std::string expected(static_cast<size_t>(kRemoteFiles[i].size), '\0');
            xfrcontent::generate(i, 0, expected.data(), expected.size());
            ASSERT_TRUE(*got == expected) << narrow(path) << ": " << got->size() << " bytes, not the "
                                          << expected.size() << " of the remote file";
        }
    }

    void localToRemote(int n) {
        forgetTheLastDrag();
        // New contents for every drag: bytes of an earlier drag would not pass.
        std::map<std::wstring, std::string> local;
        for (size_t i = 0; i < kLocalFiles.size(); ++i) {
            local[kLocalFiles[i].name] =
                local_source::patternFile(kLocalFiles[i].size, static_cast<unsigned>(n * 3 + i));
            ASSERT_NO_FATAL_FAILURE(
                writeWhole(localRoot + L"\\" + kLocalFiles[i].name, local[kLocalFiles[i].name]));
        }
        const POINT to = sessionCentre();
        host::DragSource source(L"list", {200, 200}, to,
                                L" \"" + localRoot + L"\\notes.txt\" \"" + localRoot + L"\\pictures\"");
        ASSERT_TRUE(source.started());
        const auto drop = peer.waitFor(host::kDropStart, 20s);
        ASSERT_TRUE(drop) << "no DropStart";
        // While the drop waits for the answer, the server pulls everything through the driver.
        const client_tests::PullLog log = client_tests::pull(drop->object);
        peer.send(host::encode::dropStartReply(drop->seq, DROPEFFECT_COPY, 0));
        ASSERT_EQ(source.waitExit(30000), std::optional<DWORD>(0))
            << "the drag source's drop did not end in a drop";
        ASSERT_FALSE(log.failed);
        ASSERT_EQ(log.replies, log.requests);
        std::map<std::wstring, std::string> pulled;
        for (size_t i = 0; i < log.names.size(); ++i) {
            if (log.names[i] != L"pictures") pulled[log.names[i]] = log.contents[i];
        }
        ASSERT_EQ(log.names.size(), kLocalFiles.size() + 1) << "the file and the folder with its two";
        for (const auto& [name, bytes] : local) {
            ASSERT_TRUE(pulled.count(name)) << narrow(name) << " did not reach the server";
            ASSERT_TRUE(pulled[name] == bytes) << narrow(name) << ": " << pulled[name].size()
                                               << " bytes, not the " << bytes.size() << " of the local file";
        }
        ASSERT_NO_FATAL_FAILURE(theDropLeftNothing(drop->object, log));
    }

    // The finished drop's reader is gone: the server's requests that name it are refused, its streams no
    // longer read, and the module no longer holds the local files open.
    void theDropLeftNothing(uint64_t reader, const client_tests::PullLog& log) {
        XfrServer& server = XfrServer::get();
        XfrServerAnswer answer{};
        char buffer[64];
        ASSERT_EQ(server.getData(reader, 0xD002, 0, -1, TYMED_HGLOBAL, buffer, sizeof buffer, &answer), 0u);
        EXPECT_EQ(answer.replies, 1u);
        EXPECT_TRUE(FAILED(answer.hr)) << "the descriptor of a finished drop was served";
        OpenStreamRequest request;
        request.object = reader;
        request.index = 1;
        const auto record = encodeOpenStreamRequest(request);
        answer = {};
        ASSERT_EQ(server.openStream(record.data(), static_cast<uint8_t>(record.size()), &answer), 0u);
        EXPECT_EQ(answer.replies, 1u);
        EXPECT_TRUE(FAILED(answer.hr) && answer.stream == 0) << "a file of a finished drop was opened";
        for (const uint64_t stream : log.streams) {
            answer = {};
            ASSERT_EQ(server.read(stream, sizeof buffer, buffer, sizeof buffer, &answer), 0u);
            EXPECT_EQ(answer.replies, 1u);
            EXPECT_TRUE(FAILED(answer.hr) && answer.size == 0) << "a stream of a finished drop still reads";
        }
        for (const LocalFile& file : kLocalFiles) {
            const std::wstring path = localRoot + L"\\" + file.name;
            EXPECT_TRUE(holdsWithin([&] { return openExclusively(path); }))
                << narrow(path) << " is still held open: " << GetLastError();
        }
    }

    // Nothing of the remote side stays open in the double.
    void noRemoteStreamOrBuffer() {
        EXPECT_TRUE(holdsWithin([] {
            return xfr().openStreamCount() == 0 && xfr().outstandingBuffers() == 0;
        })) << xfr().openStreamCount()
            << " remote streams open, " << xfr().outstandingBuffers() << " buffers not freed";
        EXPECT_EQ(xfr().badFrees(), 0u);
    }

    host::EngineHost h{options()};
    host::ServerPeer peer{h.engine()};
    std::atomic<uint32_t> feedbackSeq{0x10000};
    HWND proxy = nullptr;
    const std::wstring localRoot = L"C:\\vdtow-dll-soak-" + std::to_wstring(GetCurrentProcessId());
};

TEST_F(DllSoakTest, DragsBothWaysThroughTheModuleLeaveNothingBehind) {
    const int total = drags();
    const int warmUp = std::min(100, total / 5);
    const double platform = platformHandlesPerDrop();
    const host::ProcessUsage start = usage();
    print("start", 0, start, host::keptProcessIds());
    host::ProcessUsage warm = start;
    const auto begin = std::chrono::steady_clock::now();
    int done = 0;
    for (; done < total; ++done) {
        SCOPED_TRACE("drag " + std::to_string(done) +
                     (done % 2 == 0 ? ", remote to local" : ", local to remote"));
        if (done % 2 == 0) {
            ASSERT_NO_FATAL_FAILURE(remoteToLocal(done));
        } else {
            ASSERT_NO_FATAL_FAILURE(localToRemote(done));
        }
        ASSERT_NO_FATAL_FAILURE(noRemoteStreamOrBuffer());
        if (HasFailure()) break;
        if (done + 1 == warmUp) {
            warm = usage();
            print("after the warm-up", warmUp, warm, host::keptProcessIds());
        }
        if (done + 1 == 100 && warmUp != 100) print("after 100", 100, usage(), host::keptProcessIds());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const host::ProcessUsage end = usage();
    print("end", done, end, host::keptProcessIds());
    std::printf("dll soak: %d drags completed, %.0f ms a drag\n", done, done ? seconds * 1000 / done : 0.0);
    EXPECT_EQ(XfrServer::get().strayReplies(), 0u);
    if (done < total) return; // the bounds are for a whole run
    // What the runtime may keep for reuse, not a count that grows with the drags; beyond it only what
    // Wine keeps for each program that took a drop and ended.
    const int remoteAfterWarmUp = (done - warmUp + 1) / 2;
    EXPECT_LE(end.handles, warm.handles + 20 + static_cast<DWORD>(platform * remoteAfterWarmUp + 0.5));
    EXPECT_LE(end.threads, warm.threads + 4);
    EXPECT_LE(end.privateBytes, warm.privateBytes + (16u << 20));
}

} // namespace
