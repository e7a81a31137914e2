// A local application that takes file-group drops, as the suite's own drop target in a process of its
// own (no program under Wine writes files from a "FileGroupDescriptorW"/"FileContents" drop). It shows
// a topmost window, reads the dropped descriptor and each file's stream with IStream::Read, writes the
// files under the output folder, and reports what it did in the report file.
//
//   drop_sink <output folder> <report file> <event prefix> <x> <y> <tail threshold> [hash|join] [at-once]
//
// The events "<prefix>_ready" (window registered) and "<prefix>_over" (a drag over it was answered with
// the copy effect) are set for the test, which sets "<prefix>_gone" once the drag's source has seen the
// drop end. Each call of the drag loop and each file read is counted in the memory that the test made
// (host/SinkSeen.h), and "<prefix>_seen" is set at each change; each line of the report is written as it
// comes, so that a sink that never finished still tells what it did. A file larger than the tail threshold is
// not copied: the sink checks its size (descriptor and Stat), seeks to 4096 bytes before its end and writes
// those bytes to
// "<name>.tail". With "hash", no file is written: each file is read whole in 1 MiB reads and reported with
// the SHA-256 of its bytes, so that files of any size fit, and with the seconds its reads and hashing took.
// With "join", nothing is read or written: each
// name is joined to the output folder with PathCombineW, as many applications join the names they are
// dropped, and the joined path is reported with whether it lies inside the folder. The sink exits after
// one drop, or after 60 s without one. After a drop it waits for "<prefix>_gone" (at most 30 s). Under Wine
// a sink that ends at once ends before the source's DoDragDrop has let go of its drop target, and the
// source then keeps a pipe and an event of that connection; and since the reply of a call into an
// apartment is written by an RPC thread after the method has returned, now and then the sink takes the
// reply of its Drop along, and the source's DoDragDrop fails with RPC_S_CALL_FAILED. With "at-once" it ends
// as its Drop returns, as a program that closes on its drop.
#include <windows.h>

#include <bcrypt.h>
#include <ole2.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "host/FormatEtc.h"
#include "host/SinkSeen.h"

namespace {

using host::formatOf;

constexpr ULONG ReadChunk = 65536;
constexpr uint32_t TailBytes = 4096;
constexpr ULONG HashChunk = 1 << 20;

struct Options {
    std::wstring output;
    std::wstring report;
    std::wstring prefix;
    int x = 0;
    int y = 0;
    uint64_t tailThreshold = 0;
    bool hash = false;
    bool join = false;
    bool atOnce = false;
};

Options options;
FILE* reportFile = nullptr;
HANDLE overEvent = nullptr;
HANDLE seenEvent = nullptr;
host::SinkSeen unshared{}; // when the test made no memory to share
host::SinkSeen* seen = &unshared;
bool dropped = false;

void changed() {
    SetEvent(seenEvent);
}

// The point of a call of the drag loop, before the count that the test waits for.
void seenAt(POINTL point, volatile LONG* count) {
    InterlockedExchange(&seen->lastX, point.x);
    InterlockedExchange(&seen->lastY, point.y);
    InterlockedIncrement(count);
    changed();
}

void readingFile(LONG index) {
    InterlockedExchange64(&seen->readBytes, 0);
    InterlockedExchange(&seen->reading, index);
    changed();
}

void readSoFar(uint64_t bytes) {
    InterlockedExchange64(&seen->readBytes, static_cast<LONG64>(bytes));
}

void fileDone() {
    InterlockedExchange(&seen->reading, -1);
    InterlockedIncrement(&seen->filesDone);
    changed();
}

void report(const wchar_t* format, ...) {
    wchar_t line[1024];
    va_list args;
    va_start(args, format);
    _vsnwprintf(line, 1023, format, args);
    va_end(args);
    line[1023] = L'\0';
    if (reportFile == nullptr) return;
    std::string utf8(WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
    std::fprintf(reportFile, "%s\n", utf8.c_str());
    std::fflush(reportFile);
}

bool writeAll(HANDLE file, const void* bytes, DWORD length) {
    DWORD written = 0;
    return WriteFile(file, bytes, length, &written, nullptr) && written == length;
}

// Reads the stream to its end (a read that fails, or gives no bytes) and reports the bytes' SHA-256.
void hashStream(uint32_t index, IStream* stream) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
        BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0) {
        report(L"hash %u no SHA-256", index);
        if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
        return;
    }
    std::vector<uint8_t> buffer(HashChunk);
    uint64_t total = 0;
    HRESULT hr = S_OK;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (;;) {
        ULONG got = 0;
        hr = stream->Read(buffer.data(), HashChunk, &got);
        if (got > HashChunk) {
            hr = E_UNEXPECTED;
            break;
        }
        if (got != 0) BCryptHashData(hash, buffer.data(), got, 0);
        total += got;
        readSoFar(total);
        if (FAILED(hr) || got == 0) break;
    }
    QueryPerformanceCounter(&end);
    uint8_t digest[32] = {};
    BCryptFinishHash(hash, digest, sizeof digest, 0);
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    wchar_t hex[65];
    for (int i = 0; i < 32; ++i)
        swprintf(hex + 2 * i, 3, L"%02x", digest[i]);
    report(L"hash %u read %08x %llu %ls", index, static_cast<unsigned>(hr),
           static_cast<unsigned long long>(total), hex);
    report(L"hash %u seconds %.3f", index,
           static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart));
}

void readFileContents(IDataObject* data, uint32_t index, const FILEDESCRIPTORW& d);

void readFile(IDataObject* data, uint32_t index, const FILEDESCRIPTORW& d) {
    readingFile(static_cast<LONG>(index));
    readFileContents(data, index, d);
    fileDone();
}

void readFileContents(IDataObject* data, uint32_t index, const FILEDESCRIPTORW& d) {
    FORMATETC contents = formatOf(L"FileContents", TYMED_ISTREAM, static_cast<LONG>(index));
    STGMEDIUM medium{};
    HRESULT hr = data->GetData(&contents, &medium);
    if (FAILED(hr) || medium.tymed != TYMED_ISTREAM) {
        report(L"file %u error %08x", index, static_cast<unsigned>(hr));
        if (SUCCEEDED(hr)) ReleaseStgMedium(&medium);
        return;
    }
    IStream* stream = medium.pstm;
    const uint64_t size = (uint64_t{d.nFileSizeHigh} << 32) | d.nFileSizeLow;
    std::wstring path = options.output + L"\\" + d.cFileName;
    if (options.hash) {
        hashStream(index, stream);
        ReleaseStgMedium(&medium);
        return;
    }
    if (size > options.tailThreshold) {
        STATSTG st{};
        const HRESULT statHr = stream->Stat(&st, STATFLAG_NONAME);
        LARGE_INTEGER move;
        move.QuadPart = -static_cast<int64_t>(TailBytes);
        ULARGE_INTEGER position{};
        const HRESULT seekHr = stream->Seek(move, STREAM_SEEK_END, &position);
        std::vector<uint8_t> tail(TailBytes);
        ULONG got = 0;
        const HRESULT readHr = stream->Read(tail.data(), TailBytes, &got);
        report(L"tail %u high %u low %u stat %08x %llu seek %08x %llu read %08x %u", index,
               static_cast<unsigned>(d.nFileSizeHigh), static_cast<unsigned>(d.nFileSizeLow),
               static_cast<unsigned>(statHr), static_cast<unsigned long long>(st.cbSize.QuadPart),
               static_cast<unsigned>(seekHr), static_cast<unsigned long long>(position.QuadPart),
               static_cast<unsigned>(readHr), static_cast<unsigned>(got));
        path += L".tail";
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            writeAll(file, tail.data(), got);
            CloseHandle(file);
        }
        ReleaseStgMedium(&medium);
        return;
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        report(L"file %u cannot create %u", index, static_cast<unsigned>(GetLastError()));
        ReleaseStgMedium(&medium);
        return;
    }
    std::vector<uint8_t> buffer(ReadChunk);
    uint64_t total = 0;
    for (;;) {
        ULONG got = 0;
        hr = stream->Read(buffer.data(), ReadChunk, &got);
        if (FAILED(hr)) break;
        if (got == 0) break;
        writeAll(file, buffer.data(), got);
        total += got;
        readSoFar(total);
        // A short read is taken as the end of the file, as many consumers do.
        if (got < ReadChunk) break;
    }
    CloseHandle(file);
    report(L"file %u read %08x %llu", index, static_cast<unsigned>(hr),
           static_cast<unsigned long long>(total));
    ReleaseStgMedium(&medium);
}

void takeDrop(IDataObject* data) {
    FORMATETC descriptorFormat = formatOf(L"FileGroupDescriptorW", TYMED_HGLOBAL, -1);
    STGMEDIUM medium{};
    HRESULT hr = data->GetData(&descriptorFormat, &medium);
    if (FAILED(hr)) {
        report(L"descriptor error %08x", static_cast<unsigned>(hr));
        return;
    }
    if (medium.tymed != TYMED_HGLOBAL || medium.hGlobal == nullptr) {
        report(L"descriptor medium %u", static_cast<unsigned>(medium.tymed));
        ReleaseStgMedium(&medium);
        return;
    }
    const SIZE_T size = GlobalSize(medium.hGlobal);
    std::vector<uint8_t> bytes(size);
    if (void* locked = GlobalLock(medium.hGlobal)) {
        memcpy(bytes.data(), locked, size);
        GlobalUnlock(medium.hGlobal);
    }
    ReleaseStgMedium(&medium);
    uint32_t count = 0;
    if (size >= 4) memcpy(&count, bytes.data(), 4);
    report(L"descriptor %u bytes %u", count, static_cast<unsigned>(size));
    for (uint32_t i = 0; i < count && 4 + (i + 1) * sizeof(FILEDESCRIPTORW) <= size; ++i) {
        FILEDESCRIPTORW d;
        memcpy(&d, bytes.data() + 4 + i * sizeof(d), sizeof(d));
        d.cFileName[MAX_PATH - 1] = L'\0';
        report(L"item %u flags %08x name %ls", i, static_cast<unsigned>(d.dwFlags), d.cFileName);
        if (options.join) {
            wchar_t joined[MAX_PATH] = L"";
            PathCombineW(joined, options.output.c_str(), d.cFileName);
            const std::wstring folder = options.output + L"\\";
            const bool inside =
                _wcsnicmp(joined, folder.c_str(), folder.size()) == 0 && wcslen(joined) > folder.size();
            report(L"item %u joined %ls %ls", i, joined, inside ? L"inside" : L"outside");
            continue;
        }
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            CreateDirectoryW((options.output + L"\\" + d.cFileName).c_str(), nullptr);
        } else {
            readFile(data, i, d);
        }
    }
}

class SinkTarget : public IDropTarget {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IDropTarget) {
            *out = static_cast<IDropTarget*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs); }
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs); } // static lifetime

    STDMETHODIMP DragEnter(IDataObject* data, DWORD, POINTL point, DWORD* effect) override {
        IEnumFORMATETC* formats = nullptr;
        std::wstring offered;
        if (SUCCEEDED(data->EnumFormatEtc(DATADIR_GET, &formats)) && formats != nullptr) {
            FORMATETC f;
            while (formats->Next(1, &f, nullptr) == S_OK) {
                wchar_t name[128] = L"";
                if (f.cfFormat == CF_HDROP) {
                    wcscpy(name, L"CF_HDROP");
                } else {
                    GetClipboardFormatNameW(f.cfFormat, name, 127);
                }
                offered += L" ";
                offered += name;
            }
            formats->Release();
        }
        report(L"offered%ls", offered.c_str());
        *effect = DROPEFFECT_COPY;
        seenAt(point, &seen->enters);
        return S_OK;
    }
    STDMETHODIMP DragOver(DWORD, POINTL point, DWORD* effect) override {
        *effect = DROPEFFECT_COPY;
        SetEvent(overEvent);
        seenAt(point, &seen->overs);
        return S_OK;
    }
    STDMETHODIMP DragLeave() override {
        report(L"leave");
        InterlockedIncrement(&seen->leaves);
        changed();
        return S_OK;
    }
    STDMETHODIMP Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) override {
        seenAt(point, &seen->drops);
        takeDrop(data);
        *effect = DROPEFFECT_COPY;
        dropped = true;
        PostQuitMessage(0);
        return S_OK;
    }

private:
    LONG refs = 1;
};

SinkTarget target;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    return DefWindowProcW(window, message, w, l);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 7) return 2;
    options.output = argv[1];
    options.report = argv[2];
    options.prefix = argv[3];
    options.x = _wtoi(argv[4]);
    options.y = _wtoi(argv[5]);
    options.tailThreshold = _wcstoui64(argv[6], nullptr, 10);
    for (int i = 7; i < argc; ++i) {
        options.hash |= wcscmp(argv[i], L"hash") == 0;
        options.join |= wcscmp(argv[i], L"join") == 0;
        options.atOnce |= wcscmp(argv[i], L"at-once") == 0;
    }
    reportFile = _wfopen(options.report.c_str(), L"wb");
    host::SinkSeenView shared(options.prefix);
    if (shared.get() != nullptr) seen = shared.get();
    seenEvent = CreateEventW(nullptr, FALSE, FALSE, (options.prefix + L"_seen").c_str());
    if (FAILED(OleInitialize(nullptr))) {
        report(L"no OLE");
        return 3;
    }
    HANDLE readyEvent = CreateEventW(nullptr, TRUE, FALSE, (options.prefix + L"_ready").c_str());
    overEvent = CreateEventW(nullptr, TRUE, FALSE, (options.prefix + L"_over").c_str());
    HANDLE goneEvent = CreateEventW(nullptr, TRUE, FALSE, (options.prefix + L"_gone").c_str());

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VdtowDropSink";
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    RegisterClassW(&windowClass);
    HWND window =
        CreateWindowExW(WS_EX_TOPMOST, windowClass.lpszClassName, L"drop sink", WS_POPUP | WS_VISIBLE,
                        options.x, options.y, 200, 200, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr || FAILED(RegisterDragDrop(window, &target))) {
        report(L"no window");
        return 4;
    }
    SetEvent(readyEvent);
    // Ends with the drop (PostQuitMessage) or after a minute: a test that failed never leaves it behind.
    SetTimer(window, 1, 60000, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER) break;
        DispatchMessageW(&message);
    }
    report(dropped ? L"done" : L"timeout");
    RevokeDragDrop(window);
    if (dropped && !options.atOnce) {
        // Set by the test once the drag's source has seen the drop end; a test that never says so is left
        // after 30 s.
        const ULONGLONG since = GetTickCount64(), until = since + 30000;
        bool told = false;
        for (ULONGLONG now = since; now < until && !told; now = GetTickCount64()) {
            told = MsgWaitForMultipleObjects(1, &goneEvent, FALSE, static_cast<DWORD>(until - now),
                                             QS_ALLINPUT) == WAIT_OBJECT_0;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&message);
        }
        // How the sink left, so that one that took long says where.
        report(told ? L"told the drag is over after %llu ms"
                    : L"never told the drag is over, left after %llu ms",
               GetTickCount64() - since);
    }
    const ULONGLONG closing = GetTickCount64();
    DestroyWindow(window);
    OleUninitialize();
    report(L"closed in %llu ms", GetTickCount64() - closing);
    if (reportFile != nullptr) std::fclose(reportFile);
    return dropped ? 0 : 1;
}
