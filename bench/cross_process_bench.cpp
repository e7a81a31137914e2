// The module's drags between processes against the platform's own cost of the same reads: one generated
// file (256 MiB, or the MiB given; 3 rounds, or the number given) read whole in reads of 1 MiB, each piece
// hashed with SHA-256 by the reader as it comes, both ways, in one run.
//   remote to local: the real vdtow.dll turns the server's drag into its own DoDragDrop onto the suite's
//     drop sink in another process, which reads the file through the module's stream proxy, served by
//     the VDXFR.dll double on the module's source-proxy thread (an OLE apartment). Beside it: a plain file
//     group of this process, none of the module's code, dragged from a thread in an OLE apartment onto
//     the same sink, which reads it the same way. The sink times its own reads.
//   local to remote: the suite's drag source in another process drops its file on the session window, and
//     the server pulls it through the double's callback side, whose calls into the module run in the
//     multithreaded apartment. Beside it: the same source drops the same file on a plain drop target of
//     this process, which hands the data object to the multithreaded apartment and reads it there.
// Prints every round, and the best and the median rate of each with the ratios module / plain of each
// direction.
// Run on the suite's display: source tools/wine-env.sh; cd build/windows/bin;
//   ../../../tools/wine-run cross_process_bench.exe [MiB [rounds]]
#include <gtest/gtest.h>

#include <windows.h>

#include <ole2.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/ComObject.h"
#include "client/DragDesktop.h"
#include "client/data/MediumOwners.h"
#include "doubles/local/LocalDataObject.h"
#include "doubles/vdxfr/XfrDoubleClient.h"
#include "host/DesktopInput.h"
#include "host/DragSource.h"
#include "host/DropSink.h"
#include "host/FormatEtc.h"
#include "host/PollUntil.h"
#include "host/RelayedDrag.h"
#include "host/ServerPull.h"
#include "host/Sha256.h"
#include "proof/DllSession.h"
#include "soak/SinkDrags.h"

namespace {

using namespace std::chrono_literals;
using proof::DllSession;

uint64_t fileBytes = 256ull << 20;  // main sets it from its argument
constexpr uint32_t kRead = 1 << 20; // the sink's reads when it hashes
int rounds = 3;                     // main sets it from its second argument
constexpr POINT kSinkAt{200, 500};
constexpr POINT kSourceAt{200, 200};
constexpr RECT kPlainTarget{1000, 600, 1200, 800}; // off the path of every other drag
constexpr uint64_t kRemoteObjects = 0x0000'00C0'FFEE'0B00ull;

// A bound for any wait that covers the file's transfer: 1 MiB/s and a minute.
std::chrono::milliseconds transferBound() {
    return 60s + std::chrono::milliseconds((fileBytes >> 20) * 1000);
}

double mibPerSecond(uint64_t bytes, double seconds) {
    return seconds > 0 ? bytes / seconds / 1048576.0 : 0;
}

const std::string& expectedDigest() {
    static const std::string digest = host::sha256OfGenerated(0, fileBytes);
    return digest;
}

// A sink that reads every file whole, hashing it, and writes nothing.
host::DropSinkOptions hashingSink() {
    host::DropSinkOptions options;
    options.hashWhole = true;
    return options;
}

// The rate of the sink's reads of file 0 from its report, once they gave the whole file intact; 0 if not.
// A plain stream ends with S_FALSE, the module's with S_OK: either is the end of the file.
double sinkRate(const std::string& report) {
    static constexpr char kSeconds[] = "hash 0 seconds ";
    std::istringstream lines(report);
    std::string line, read, seconds;
    while (std::getline(lines, line)) {
        if (line.rfind("hash 0 read ", 0) == 0) read = line;
        if (line.rfind(kSeconds, 0) == 0) seconds = line.substr(sizeof kSeconds - 1);
    }
    const std::string whole = " " + std::to_string(fileBytes) + " " + expectedDigest();
    const bool intact = (read == "hash 0 read 00000000" + whole || read == "hash 0 read 00000001" + whole);
    EXPECT_TRUE(intact) << report;
    EXPECT_FALSE(seconds.empty()) << report;
    if (!intact || seconds.empty()) return 0;
    return mibPerSecond(fileBytes, std::strtod(seconds.c_str(), nullptr));
}

// A drag that has not ended when a step fails is cancelled, so that the next can start.
struct CancelUnlessEnded {
    bool ended = false;
    ~CancelUnlessEnded() {
        if (ended) return;
        host::mouseButton(false);
        host::keyboardKey(VK_ESCAPE, true);
        host::keyboardKey(VK_ESCAPE, false);
    }
};

// The server drags its remote file out of the session onto the sink, through the module.
void moduleIntoSink(int n, double* rate) {
    DllSession& session = DllSession::get();
    XfrDouble& xfr = XfrDouble::get();
    xfr.reset();
    xfr.setRecording(false);
    xfr.setFiles({{L"bench.bin", fileBytes, FD_FILESIZE, FILE_ATTRIBUTE_NORMAL}});
    host::DropSink sink(L"bench-module-" + std::to_wstring(n), kSinkAt.x, kSinkAt.y, hashingSink());
    struct RemoveFiles {
        host::DropSink& sink;
        ~RemoveFiles() { sink.removeFiles(); }
    } removeFiles{sink};
    ASSERT_TRUE(sink.waitReady(10s)) << "the drop sink did not start";
    session.peer().clearReceived();
    CancelUnlessEnded cancel;
    // The drag starts where the cursor is: on the session window, as a drag leaving the session would.
    host::RelayedDragScript drag;
    drag.proxy = session.sourceProxy();
    drag.start = session.sessionCentre();
    drag.startDrag = [&] {
        session.peer().send(host::encode::dragStart(session.peer().nextSeq(), kRemoteObjects + n, MK_LBUTTON,
                                                    10, 20, DROPEFFECT_COPY, {0xD002, 0xD003}));
    };
    drag.to = sink.centre();
    drag.target = &sink;
    ASSERT_EQ(host::carryRelayedDrag(session.engine(), drag), "") << sink.describe();
    const auto complete = session.peer().waitFor(host::kDragComplete, transferBound());
    ASSERT_TRUE(complete) << "no DragComplete";
    cancel.ended = true;
    EXPECT_EQ(complete->result, static_cast<uint32_t>(DRAGDROP_S_DROP));
    ASSERT_EQ(sink.waitExit(30s), 0) << sink.describe();
    *rate = sinkRate(sink.report());
}

// A plain file group of this process, the same bytes, dragged onto the sink.
void plainIntoSink(int n, double* rate) {
    local_source::GroupItem item;
    item.name = L"bench.bin";
    item.generatedSize = fileBytes;
    std::string report;
    ASSERT_NO_FATAL_FAILURE(soak::plainDragIntoSink(L"bench-plain-" + std::to_wstring(n), kSinkAt, {item},
                                                    hashingSink(), transferBound(), &report));
    *rate = sinkRate(report);
}

// The server's side of a drop of the suite's source on the session window: the pull through the module.
void moduleFromSource(double* rate) {
    DllSession& session = DllSession::get();
    XfrDouble::get().reset();
    XfrDouble::get().setRecording(false);
    session.peer().clearReceived();
    session.peer().setAutoReply(host::kDragStart, [](const host::PeerMessage&) -> std::optional<host::Bytes> {
        return host::encode::sendFeedback(0x7001, DROPEFFECT_COPY);
    });
    host::DragSource source(L"generated", kSourceAt, session.sessionCentre(),
                            L" " + std::to_wstring(fileBytes));
    ASSERT_TRUE(source.started());
    const auto drop = session.peer().waitFor(host::kDropStart, 20s);
    ASSERT_TRUE(drop) << "no DropStart; the source said: " << source.text();
    const auto begin = std::chrono::steady_clock::now();
    const host::PullResult pulled = host::pullDroppedObject(session.host().module(), drop->object, kRead);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    session.peer().send(host::encode::dropStartReply(drop->seq, DROPEFFECT_COPY, 0));
    EXPECT_EQ(source.waitExit(30000), std::optional<DWORD>(0)) << source.text();
    session.peer().clearAutoReplies();
    ASSERT_TRUE(pulled.error.empty()) << pulled.error;
    ASSERT_EQ(pulled.items.size(), 1u);
    ASSERT_EQ(pulled.items[0].size, fileBytes);
    ASSERT_EQ(pulled.items[0].sha256, expectedDigest());
    *rate = mibPerSecond(fileBytes, seconds);
}

// What the plain target read of one drop.
struct PlainRead {
    std::string error; // empty when the file came whole
    uint64_t bytes = 0;
    std::string sha256;
    double seconds = 0;
};

// Runs one request of the plain reader on a new thread of the multithreaded apartment and waits for it, as
// the VDXFR.dll double runs each of the server's requests into the module: both pay for the same threads.
template <class Request> void onANewThread(Request request) {
    std::thread thread([&request] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        request();
        CoUninitialize();
    });
    thread.join(); // woken as the request returns; it calls only into the source's process
}

// In the multithreaded apartment: the descriptor, then file 0 read to its end (never past the file's size)
// in reads of kRead bytes, each request on a thread of its own and each piece hashed here as it comes, as
// the server's pull does. Consumes `marshalled`.
PlainRead readInTheMultithreadedApartment(IStream* marshalled) {
    struct Apartment {
        Apartment() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
        ~Apartment() { CoUninitialize(); }
    } apartment;
    PlainRead read;
    ComPtr<IDataObject> data;
    if (FAILED(CoGetInterfaceAndReleaseStream(marshalled, IID_IDataObject,
                                              reinterpret_cast<void**>(data.GetAddressOf())))) {
        read.error = "the data object did not unmarshal";
        return read;
    }
    const auto begin = std::chrono::steady_clock::now();
    FORMATETC descriptorFormat = host::formatOf(L"FileGroupDescriptorW", TYMED_HGLOBAL, -1);
    STGMEDIUM descriptor{};
    HRESULT hr = E_FAIL;
    onANewThread([&] { hr = data->GetData(&descriptorFormat, &descriptor); });
    if (FAILED(hr)) {
        read.error = "no descriptor";
        return read;
    }
    StgMediumOwner descriptorOwner(descriptor);
    FORMATETC contentsFormat = host::formatOf(L"FileContents", TYMED_ISTREAM | TYMED_ISTORAGE, 0);
    STGMEDIUM contents{};
    onANewThread([&] { hr = data->GetData(&contentsFormat, &contents); });
    if (FAILED(hr)) {
        read.error = "no contents";
        return read;
    }
    StgMediumOwner contentsOwner(contents);
    if (contents.tymed != TYMED_ISTREAM) {
        read.error = "the contents are no stream";
        return read;
    }
    host::Sha256 hash;
    std::vector<uint8_t> buffer(kRead);
    for (;;) {
        ULONG got = 0;
        onANewThread([&] { hr = contents.pstm->Read(buffer.data(), kRead, &got); });
        if (FAILED(hr) || got == 0) break;
        hash.add(buffer.data(), got);
        read.bytes += got;
        if (read.bytes > fileBytes) break;
    }
    read.sha256 = hash.hex();
    read.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return read;
}

// A local application's drop target with none of the module's code: it takes copies, and reads a drop in
// the multithreaded apartment before Drop returns, as the server reads through the module meanwhile.
class PlainTarget final : public ComObject<IDropTarget> {
public:
    STDMETHODIMP DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }
    STDMETHODIMP DragOver(DWORD, POINTL, DWORD* effect) override {
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }
    STDMETHODIMP DragLeave() override { return S_OK; }
    STDMETHODIMP Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        *effect = DROPEFFECT_COPY;
        keep(read(data));
        return S_OK;
    }

    // What the latest drop read; asked once its source has ended, after that Drop returned.
    PlainRead last() {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }
    void forget() { keep({}); }

private:
    static PlainRead failed(const char* error) {
        PlainRead read;
        read.error = error;
        return read;
    }
    static PlainRead read(IDataObject* data) {
        IStream* marshalled = nullptr;
        if (FAILED(CoMarshalInterThreadInterfaceInStream(IID_IDataObject, data, &marshalled)))
            return failed("the data object did not marshal");
        std::promise<PlainRead> done;
        std::future<PlainRead> reading = done.get_future();
        std::thread([marshalled, done = std::move(done)]() mutable {
            done.set_value(readInTheMultithreadedApartment(marshalled));
        }).detach();
        // Woken by the reader as it ends; its calls go to the source's process, never to this thread. A
        // reader that outlives the bound goes on alone.
        if (reading.wait_for(transferBound()) != std::future_status::ready)
            return failed("the read did not end");
        return reading.get();
    }
    void keep(PlainRead read) {
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = std::move(read);
    }

    std::mutex mutex_;
    PlainRead last_;
};

// The suite's source drops the same file on the plain target.
void plainFromSource(double* rate) {
    static client_tests::WindowThread* window = new client_tests::WindowThread(kPlainTarget);
    // Both live as long as the process: a new OLE window thread per drag is what Wine serves worst.
    static PlainTarget* target = [] {
        auto* made = new PlainTarget(); // its one reference is never given back
        EXPECT_TRUE(window->run([made] { EXPECT_EQ(RegisterDragDrop(window->window(), made), S_OK); }));
        return made;
    }();
    target->forget();
    const POINT centre{(kPlainTarget.left + kPlainTarget.right) / 2,
                       (kPlainTarget.top + kPlainTarget.bottom) / 2};
    host::DragSource source(L"generated", kSourceAt, centre, L" " + std::to_wstring(fileBytes));
    ASSERT_TRUE(source.started());
    const auto exit = source.waitExit(static_cast<DWORD>(transferBound().count()));
    ASSERT_EQ(exit, std::optional<DWORD>(0)) << "the drop did not end in a drop: " << source.text();
    const PlainRead read = target->last();
    ASSERT_TRUE(read.error.empty()) << read.error;
    ASSERT_EQ(read.bytes, fileBytes);
    ASSERT_EQ(read.sha256, expectedDigest());
    *rate = mibPerSecond(fileBytes, read.seconds);
}

// The best and the median of each kind's rates, and their ratios module / plain.
struct Rates {
    std::vector<double> module, plain;

    static double best(std::vector<double> rates) { return *std::max_element(rates.begin(), rates.end()); }
    static double median(std::vector<double> rates) {
        std::sort(rates.begin(), rates.end());
        const size_t n = rates.size();
        return n % 2 ? rates[n / 2] : (rates[n / 2 - 1] + rates[n / 2]) / 2;
    }
    void print(const char* direction) const {
        std::printf("cross_process_bench: %s: the module's drag %.1f MiB/s, a plain stream %.1f MiB/s, ratio "
                    "%.3f (best); %.1f against %.1f MiB/s, ratio %.3f (median)\n",
                    direction, best(module), best(plain), best(module) / best(plain), median(module),
                    median(plain), median(module) / median(plain));
    }
};

TEST(CrossProcessBench, TheModulesDragsAgainstAPlainStreamBetweenProcesses) {
    ASSERT_NO_FATAL_FAILURE(DllSession::get().ensure());
    // What the readers add to the transfer: making the file's bytes and hashing them, in one thread.
    const auto begin = std::chrono::steady_clock::now();
    expectedDigest();
    const double alone = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("cross_process_bench: %llu MiB, reads of %u KiB, each piece hashed by the reader, %d rounds; "
                "its bytes made and hashed in one thread at %.0f MiB/s\n",
                static_cast<unsigned long long>(fileBytes >> 20), kRead >> 10, rounds,
                mibPerSecond(fileBytes, alone));
    Rates remoteToLocal, localToRemote;
    for (int round = 0; round < rounds; ++round) {
        double moduleIn = 0, plainIn = 0, moduleOut = 0, plainOut = 0;
        // Which goes first changes with each round, so that a drift of the machine's load favours neither.
        if (round % 2 == 0) {
            ASSERT_NO_FATAL_FAILURE(moduleIntoSink(round, &moduleIn));
            ASSERT_NO_FATAL_FAILURE(plainIntoSink(round, &plainIn));
            ASSERT_NO_FATAL_FAILURE(moduleFromSource(&moduleOut));
            ASSERT_NO_FATAL_FAILURE(plainFromSource(&plainOut));
        } else {
            ASSERT_NO_FATAL_FAILURE(plainIntoSink(round, &plainIn));
            ASSERT_NO_FATAL_FAILURE(moduleIntoSink(round, &moduleIn));
            ASSERT_NO_FATAL_FAILURE(plainFromSource(&plainOut));
            ASSERT_NO_FATAL_FAILURE(moduleFromSource(&moduleOut));
        }
        remoteToLocal.module.push_back(moduleIn);
        remoteToLocal.plain.push_back(plainIn);
        localToRemote.module.push_back(moduleOut);
        localToRemote.plain.push_back(plainOut);
        std::printf(
            "cross_process_bench: round %d: remote to local %.1f / %.1f MiB/s, local to remote %.1f / "
            "%.1f MiB/s (module / plain)\n",
            round + 1, moduleIn, plainIn, moduleOut, plainOut);
        std::fflush(stdout);
        ASSERT_FALSE(HasFailure());
    }
    remoteToLocal.print("remote to local");
    localToRemote.print("local to remote");
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) fileBytes = std::strtoull(argv[1], nullptr, 10) << 20;
    if (argc > 2) rounds = std::atoi(argv[2]);
    if (fileBytes == 0 || rounds < 1) return 2;
    return RUN_ALL_TESTS();
}
