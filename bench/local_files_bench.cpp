// Timed runs under Wine, each against the platform in the same run; prints both figures and their ratio,
// asserts nothing.
//  1. A 1 GiB local file served to the server through the read callback, against a raw ReadFile loop
//     with the same buffer size (target: ratio of rates >= 0.90).
//  2. The descriptor of 100,000 local files (one flat folder, and 100 folders of 1,000), against a raw
//     FindFirstFileExW walk of the same tree (target: <= 1.3 x its time; peak memory <= 2 x the
//     descriptor's size).
// `local_files_bench read` or `local_files_bench files` runs one part. The trees of part 2 are best made
// beforehand with bench/make_local_trees.sh; made here through Wine, they take most of an hour.
#include <windows.h>

#include <objbase.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "client/ComObject.h"
#include "client/ConfigClient.h"
#include "client/data/ActiveStreams.h"
#include "client/data/DataTransferCallbacks.h"
#include "client/data/HdropFileLists.h"
#include "doubles/local/LocalDataObject.h"
#include "doubles/vdxfr/XfrDoubleClient.h"

// Every allocation through operator new is counted, so the list's peak is known.
namespace {
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};
} // namespace

void* operator new(size_t size) {
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) throw std::bad_alloc();
    const int64_t now = liveBytes += static_cast<int64_t>(_msize(block));
    int64_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return block;
}
void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    liveBytes -= static_cast<int64_t>(_msize(block));
    std::free(block);
}
void operator delete(void* block, size_t) noexcept {
    operator delete(block);
}

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::wstring benchFolder(const wchar_t* name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + name;
}

// A folder of files, made once and kept for later runs (its marker file says it is complete).
void ensureTree(const std::wstring& root, int folders, int filesPerFolder) {
    const std::wstring marker = root + L".complete";
    if (GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    CreateDirectoryW(root.c_str(), nullptr);
    for (int f = 0; f < folders; ++f) {
        const std::wstring folder = folders == 1 ? root : root + L"\\folder " + std::to_wstring(f);
        CreateDirectoryW(folder.c_str(), nullptr);
        for (int i = 0; i < filesPerFolder; ++i) {
            const std::wstring path = folder + L"\\file number " + std::to_wstring(i) + L".txt";
            HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        }
    }
    HANDLE done = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(done);
}

size_t rawWalk(const std::wstring& folder) {
    size_t entries = 0;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
        const bool dot = data.cFileName[0] == L'.' &&
                         (data.cFileName[1] == 0 || (data.cFileName[1] == L'.' && data.cFileName[2] == 0));
        if (dot) continue;
        ++entries;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            entries += rawWalk(folder + L"\\" + data.cFileName);
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return entries;
}

void descriptorRun(const char* name, const std::wstring& root) {
    const ComPtr<IDataObject> object = local_source::fileListObject({root});
    double raw = 1e9, ours = 1e9;
    size_t rawEntries = 0, entries = 0;
    uint32_t size = 0;
    double peakRatio = 0;
    for (int round = 0; round < 3; ++round) {
        auto start = Clock::now();
        rawEntries = rawWalk(root) + 1;
        raw = std::min(raw, seconds(Clock::now() - start));

        const int64_t before = liveBytes.load();
        peakBytes = before;
        void* buffer = nullptr;
        start = Clock::now();
        {
            const FileList files = getFilesFromDataObject(object.Get(), &size, &buffer);
            ours = std::min(ours, seconds(Clock::now() - start));
            entries = files.size();
        }
        peakRatio = static_cast<double>(peakBytes.load() - before + size) / size;
        std::free(buffer);
    }
    std::printf(
        "descriptor, %-22s %zu entries (raw walk %zu): raw walk %7.3f s, descriptor %7.3f s, ratio %.2f "
        "(target <= 1.30); peak memory %.2f x the descriptor's %u bytes (target <= 2.00)\n",
        name, entries, rawEntries, raw, ours, ours / raw, peakRatio, size);
}

void readRun(const std::wstring& path, uint64_t size, uint32_t chunk) {
    std::vector<char> buffer(chunk);
    double raw = 1e9, ours = 1e9;
    for (int round = 0; round < 3; ++round) {
        HANDLE file =
            CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        auto start = Clock::now();
        DWORD read = 0;
        uint64_t total = 0;
        while (ReadFile(file, buffer.data(), chunk, &read, nullptr) && read > 0)
            total += read;
        raw = std::min(raw, seconds(Clock::now() - start));
        CloseHandle(file);
        if (total != size)
            std::printf("raw read %llu of %llu bytes\n", (unsigned long long)total, (unsigned long long)size);

        // The stream as a reader delegate hands it to the server: registered, one reference.
        IStream* stream = nullptr;
        SHCreateStreamOnFileEx(path.c_str(), STGM_READ, FILE_ATTRIBUTE_NORMAL, FALSE, nullptr, &stream);
        const uint64_t handle = readerActiveStreams().addToActiveStreams(stream);
        start = Clock::now();
        for (uint64_t served = 0; served < size; served += chunk)
            DataTransferBridge::OnStreamRead(nullptr, 1, handle, chunk);
        ours = std::min(ours, seconds(Clock::now() - start));
        readerActiveStreams().extractActiveStream(handle).Reset();
    }
    const double mib = static_cast<double>(size) / (1 << 20);
    std::printf(
        "read callback, %4u KiB buffer: raw ReadFile %7.1f MiB/s, read callback %7.1f MiB/s, ratio %.2f "
        "(target >= 0.90)\n",
        chunk >> 10, mib / raw, mib / ours, raw / ours);
}

} // namespace

int main(int argc, char** argv) {
    const bool readOnly = argc > 1 && std::string(argv[1]) == "read";
    const bool filesOnly = argc > 1 && std::string(argv[1]) == "files";
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ConfigClient::GetInstance()->setSupportedFormats({15, 0xD002, 0xD003});
    // The double keeps no record of the replies, so that only the module's work is timed.
    XfrDouble::get().setRecording(false);

    const std::wstring big = benchFolder(L"vdtow-bench-1GiB.bin");
    constexpr uint64_t size = 1ull << 30;
    if (GetFileAttributesW(big.c_str()) == INVALID_FILE_ATTRIBUTES) {
        HANDLE file = CreateFileW(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 31);
        DWORD written = 0;
        for (uint64_t at = 0; at < size; at += block.size())
            WriteFile(file, block.data(), 1 << 20, &written, nullptr);
        CloseHandle(file);
    }
    if (!filesOnly)
        for (uint32_t chunk : {64u << 10, 1u << 20, 4u << 20})
            readRun(big, size, chunk);
    if (readOnly) return 0;

    const std::wstring flat = benchFolder(L"vdtow-bench-flat");
    const std::wstring nested = benchFolder(L"vdtow-bench-nested");
    ensureTree(flat, 1, 100000);
    ensureTree(nested, 100, 1000);
    descriptorRun("one folder of 100,000:", flat);
    descriptorRun("100 folders of 1,000:", nested);
    CoUninitialize();
    return 0;
}
