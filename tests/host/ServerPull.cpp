#include "host/ServerPull.h"

#include <shlobj.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "host/Sha256.h"
#include "support/ImportPatch.h"

namespace host {
namespace {

// The module's replies, captured as they pass its import table.
struct Captured {
    std::mutex mutex;
    HRESULT hr = E_FAIL;
    uint64_t stream = 0;
    std::vector<uint8_t> bytes;
    bool answered = false;
};
Captured captured;
ImportPatch* getDataPatch = nullptr;
ImportPatch* openPatch = nullptr;
ImportPatch* readPatch = nullptr;
ImportPatch* closePatch = nullptr;

void take(HRESULT hr, uint64_t stream, const void* bytes, uint32_t size) {
    std::lock_guard lock(captured.mutex);
    captured.hr = hr;
    captured.stream = stream;
    const auto* at = static_cast<const uint8_t*>(bytes);
    captured.bytes.assign(at, at + (at ? size : 0));
    captured.answered = true;
}

uint32_t getDataReply(uint32_t id, uint64_t object, HRESULT hr, uint32_t tymed, uint64_t data,
                      uint32_t size) {
    take(hr, 0, reinterpret_cast<const void*>(data), size);
    return getDataPatch->original<decltype(&getDataReply)>()(id, object, hr, tymed, data, size);
}
uint32_t openStreamReply(uint32_t id, HRESULT hr, uint64_t stream) {
    take(hr, stream, nullptr, 0);
    return openPatch->original<decltype(&openStreamReply)>()(id, hr, stream);
}
uint32_t readReply(uint32_t id, uint64_t stream, HRESULT hr, const void* buffer, uint32_t bytesRead) {
    take(hr, stream, buffer, bytesRead);
    return readPatch->original<decltype(&readReply)>()(id, stream, hr, buffer, bytesRead);
}
uint32_t closeStreamReply(uint32_t id, uint64_t stream) {
    take(S_OK, stream, nullptr, 0);
    return closePatch->original<decltype(&closeStreamReply)>()(id, stream);
}

using GetDataCallback = void (*)(void*, uint32_t, uint64_t, uint32_t, uint32_t, int32_t, uint32_t);
using OpenStreamCallback = void (*)(void*, uint32_t, const void*, uint8_t);
using ReadCallback = void (*)(void*, uint32_t, uint64_t, uint32_t);
using CloseStreamCallback = void (*)(void*, uint32_t, uint64_t);

struct Callbacks {
    GetDataCallback getData = nullptr;
    OpenStreamCallback open = nullptr;
    ReadCallback read = nullptr;
    CloseStreamCallback close = nullptr;
    void* context[7] = {};
};

bool findCallbacks(Callbacks& c) {
    using GetCallback = uint32_t (*)(uint32_t, void**, void**);
    const auto get = reinterpret_cast<GetCallback>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"VDXFR.dll"), "XfrDouble_GetCallback")));
    if (!get) return false;
    void* f[7] = {};
    for (uint32_t which : {1u, 2u, 5u, 6u})
        if (!get(which, &f[which], &c.context[which]) || !f[which]) return false;
    c.open = reinterpret_cast<OpenStreamCallback>(f[1]);
    c.close = reinterpret_cast<CloseStreamCallback>(f[2]);
    c.read = reinterpret_cast<ReadCallback>(f[5]);
    c.getData = reinterpret_cast<GetDataCallback>(f[6]);
    return true;
}

// Each callback answers before it returns: what it answered is in `captured` then.
template <class Call> bool answered(Call call) {
    {
        std::lock_guard lock(captured.mutex);
        captured.answered = false;
    }
    call();
    std::lock_guard lock(captured.mutex);
    return captured.answered;
}

void pull(HMODULE, uint64_t object, PullResult& result) {
    Callbacks c;
    if (!findCallbacks(c)) {
        result.error = "the module registered no data-transfer callbacks";
        return;
    }
    uint32_t request = 0x7000;
    constexpr uint32_t kFileGroupDescriptor = 0xD002;
    if (!answered([&] {
            c.getData(c.context[6], ++request, object, kFileGroupDescriptor, 0, -1, TYMED_HGLOBAL);
        })) {
        result.error = "the descriptor request was not answered";
        return;
    }
    result.descriptorResult = captured.hr;
    const std::vector<uint8_t> descriptor = captured.bytes;
    if (FAILED(captured.hr) || descriptor.size() < sizeof(UINT)) {
        result.error = "no descriptor";
        return;
    }
    UINT count = 0;
    std::memcpy(&count, descriptor.data(), sizeof count);
    if (descriptor.size() < sizeof(UINT) + static_cast<size_t>(count) * sizeof(FILEDESCRIPTORW)) {
        result.error = "a descriptor shorter than its count";
        return;
    }
    for (UINT i = 0; i < count; ++i) {
        FILEDESCRIPTORW d{};
        std::memcpy(&d, descriptor.data() + sizeof(UINT) + i * sizeof(FILEDESCRIPTORW), sizeof d);
        PulledItem item;
        item.name = d.cFileName;
        item.directory = (d.dwFlags & FD_ATTRIBUTES) && (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        if (!item.directory) {
            uint8_t record[52] = {};
            std::memcpy(record + 16, &object, 8);
            std::memcpy(record + 48, &i, 4);
            if (!answered([&] { c.open(c.context[1], ++request, record, sizeof record); }) ||
                FAILED(captured.hr) || captured.stream == 0) {
                result.error = "file " + std::to_string(i) + " was not opened";
                return;
            }
            const uint64_t stream = captured.stream;
            Sha256 hash;
            for (;;) {
                if (!answered([&] { c.read(c.context[5], ++request, stream, 1u << 16); }) ||
                    FAILED(captured.hr)) {
                    result.error = "a read of file " + std::to_string(i) + " failed";
                    break;
                }
                if (captured.bytes.empty()) break;
                hash.add(captured.bytes.data(), captured.bytes.size());
                item.size += captured.bytes.size();
            }
            item.sha256 = hash.hex();
            answered([&] { c.close(c.context[2], ++request, stream); });
            if (!result.error.empty()) return;
        }
        result.items.push_back(item);
    }
}

} // namespace

PullResult pullDroppedObject(HMODULE module, uint64_t object) {
    ImportPatch getData(module, "VDXFR.dll", "XFR_GetDataReply",
                        reinterpret_cast<const void*>(&getDataReply));
    ImportPatch open(module, "VDXFR.dll", "XFR_OpenStreamReply",
                     reinterpret_cast<const void*>(&openStreamReply));
    ImportPatch read(module, "VDXFR.dll", "XFR_ReadReply", reinterpret_cast<const void*>(&readReply));
    ImportPatch close(module, "VDXFR.dll", "XFR_CloseStreamReply",
                      reinterpret_cast<const void*>(&closeStreamReply));
    PullResult result;
    if (!getData.active() || !open.active() || !read.active() || !close.active()) {
        result.error = "the module does not import the reply functions";
        return result;
    }
    getDataPatch = &getData;
    openPatch = &open;
    readPatch = &read;
    closePatch = &close;
    // The driver's callback threads are in a COM apartment already.
    std::thread puller([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        pull(module, object, result);
        CoUninitialize();
    });
    puller.join(); // each callback answers before it returns, so the pull ends
    getDataPatch = openPatch = readPatch = closePatch = nullptr;
    return result;
}

} // namespace host
