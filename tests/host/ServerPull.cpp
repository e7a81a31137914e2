#include "host/ServerPull.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "host/Sha256.h"

namespace host {
namespace {

constexpr uint32_t kFileGroupDescriptor = 0xD002;
// 4 MiB; a descriptor that does not fit is reported as an error and not read in part.
constexpr uint32_t kDescriptorCapacity = 4 << 20;

// The record that opens one file's stream: the object at offset 16, the file's index at 48.
std::vector<uint8_t> openRecord(uint64_t object, uint32_t index) {
    // The index at 48 takes the last 4 of the 52 bytes; everything not set here stays zero.
    std::vector<uint8_t> record(52);
    std::memcpy(record.data() + 16, &object, 8);
    std::memcpy(record.data() + 48, &index, 4);
    return record;
}

// The double that a module loaded by full path uses: the one in its own folder.
HMODULE doubleBeside(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    // A return equal to the buffer size means that the path was cut off, so its folder cannot be
    // relied on.
    if (length == 0 || length == MAX_PATH) return nullptr;
    std::wstring beside(path, length);
    // Keeps the last backslash, so the file name can be appended directly.
    beside.resize(beside.find_last_of(L'\\') + 1);
    return GetModuleHandleW((beside + L"VDXFR.dll").c_str());
}

std::string described(const PullStep& step) {
    static const char* const kNames[] = {"?", "descriptor", "open", "read", "seek", "stat", "close"};
    char text[96];
    std::snprintf(text, sizeof text, "the %s request failed (status %u, %u replies, 0x%08lX)",
                  step.kind < 7 ? kNames[step.kind] : "?", step.status, step.answer.replies,
                  static_cast<unsigned long>(step.answer.hr));
    return text;
}

} // namespace

std::string pullObject(XfrServer& server, uint64_t object, const PullSteps& steps) {
    XfrServerAnswer answer{};
    PullStep step{};
    auto ask = [&](uint32_t kind, uint32_t status) {
        step = PullStep{kind, status, answer};
        return !steps.watch || steps.watch(step);
    };
    // Whether the module's reply lets the pull use what it answered.
    auto ok = [&] { return answer.replies == 1 && SUCCEEDED(answer.hr); };
    std::vector<uint8_t> descriptor(kDescriptorCapacity);
    if (!ask(XfrCallGetData, server.getData(object, kFileGroupDescriptor, 0, -1, TYMED_HGLOBAL,
                                            descriptor.data(), kDescriptorCapacity, &answer)) ||
        !ok())
        return {};
    if (answer.copied != answer.size) return "a descriptor larger than the server's buffer";
    UINT count = 0;
    if (answer.size < sizeof count) return "a descriptor shorter than its count";
    std::memcpy(&count, descriptor.data(), sizeof count);
    if (answer.size < sizeof count + static_cast<uint64_t>(count) * sizeof(FILEDESCRIPTORW))
        return "a descriptor shorter than its count";
    std::vector<FILEDESCRIPTORW> items(count);
    if (count != 0)
        std::memcpy(items.data(), descriptor.data() + sizeof count, count * sizeof(FILEDESCRIPTORW));
    if (steps.item)
        for (UINT i = 0; i < count; ++i)
            steps.item(i, items[i]);
    std::vector<uint8_t> buffer(steps.chunk);
    for (UINT i = 0; i < count; ++i) {
        if (items[i].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::vector<uint8_t> record = openRecord(object, i);
        if (!ask(XfrCallOpenStream,
                 server.openStream(record.data(), static_cast<uint8_t>(record.size()), &answer)))
            return {};
        if (!ok()) continue;
        const uint64_t stream = answer.stream;
        if (steps.opened) steps.opened(i, stream);
        if (steps.statAndRewind) {
            if (!ask(XfrCallStat, server.stat(stream, STATFLAG_NONAME, &answer))) return {};
            if (!ask(XfrCallSeek, server.seek(stream, 0, STREAM_SEEK_SET, &answer))) return {};
        }
        for (;;) {
            if (!ask(XfrCallRead, server.read(stream, steps.chunk, buffer.data(), steps.chunk, &answer)))
                return {};
            if (!ok()) continue;
            if (answer.size == 0) break;
            if (steps.contents) steps.contents(i, buffer.data(), answer.copied);
        }
        if (!ask(XfrCallCloseStream, server.closeStream(stream, &answer))) return {};
    }
    return {};
}

PullResult pullDroppedObject(HMODULE module, uint64_t object, uint32_t chunk) {
    PullResult result;
    std::vector<std::unique_ptr<Sha256>> hashes;
    PullSteps steps;
    steps.chunk = chunk;
    steps.watch = [&](const PullStep& step) {
        if (step.kind == XfrCallGetData) result.descriptorResult = step.answer.hr;
        if (!answeredWell(step)) {
            result.error = described(step);
            return false;
        }
        if (step.kind == XfrCallOpenStream && step.answer.stream == 0) {
            result.error = "an open named no stream";
            return false;
        }
        return true;
    };
    steps.item = [&](uint32_t, const FILEDESCRIPTORW& item) {
        PulledItem pulled;
        pulled.name = item.cFileName;
        pulled.directory = (item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        result.items.push_back(pulled);
        hashes.push_back(std::make_unique<Sha256>());
    };
    steps.contents = [&](uint32_t index, const uint8_t* bytes, uint32_t size) {
        hashes[index]->add(bytes, size);
        result.items[index].size += size;
    };
    try {
        XfrServer server(doubleBeside(module));
        const std::string wrong = pullObject(server, object, steps);
        if (!wrong.empty()) result.error = wrong;
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    for (size_t i = 0; i < result.items.size(); ++i)
        if (!result.items[i].directory) result.items[i].sha256 = hashes[i]->hex();
    return result;
}

} // namespace host
