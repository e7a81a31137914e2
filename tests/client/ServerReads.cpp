#include "client/ServerReads.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include "client/data/records/OpenStreamRequest.h"

namespace client_tests {
namespace {

constexpr uint32_t Fgd = 0xD002;
constexpr uint32_t Chunk = 64 * 1024;

} // namespace

PullLog pullWatched(uint64_t key, bool statAndRewind, const PullWatch& watch) {
    PullLog log;
    XfrServer& server = XfrServer::get();
    XfrServerAnswer answer{};
    auto answered = [&](uint32_t kind, uint32_t status) {
        ++log.requests;
        log.replies += answer.replies;
        if (status != 0 || answer.replies != 1 || FAILED(answer.hr)) log.failed = true;
        return watch(log.requests, PullStep{kind, status, answer});
    };
    auto ok = [&] { return answer.replies == 1 && SUCCEEDED(answer.hr); };
    std::vector<uint8_t> descriptor(1 << 20);
    if (!answered(XfrCallGetData, server.getData(key, Fgd, 0, -1, TYMED_HGLOBAL, descriptor.data(),
                                                 static_cast<uint32_t>(descriptor.size()), &answer)) ||
        !ok())
        return log;
    const auto* group = reinterpret_cast<const FILEGROUPDESCRIPTORW*>(descriptor.data());
    log.contents.resize(group->cItems);
    for (uint32_t i = 0; i < group->cItems; ++i)
        log.names.emplace_back(group->fgd[i].cFileName);
    std::vector<char> buffer(Chunk);
    for (uint32_t i = 0; i < group->cItems; ++i) {
        if (group->fgd[i].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        OpenStreamRequest request;
        request.object = key;
        request.index = i;
        const auto record = encodeOpenStreamRequest(request);
        if (!answered(XfrCallOpenStream,
                      server.openStream(record.data(), static_cast<uint8_t>(record.size()), &answer)))
            return log;
        if (!ok()) continue;
        const uint64_t stream = answer.stream;
        log.streams.push_back(stream);
        if (statAndRewind) {
            if (!answered(XfrCallStat, server.stat(stream, STATFLAG_NONAME, &answer))) return log;
            if (!answered(XfrCallSeek, server.seek(stream, 0, STREAM_SEEK_SET, &answer))) return log;
        }
        for (;;) {
            if (!answered(XfrCallRead, server.read(stream, Chunk, buffer.data(), Chunk, &answer))) return log;
            if (!ok()) continue;
            if (answer.size == 0) break;
            log.contents[i].append(buffer.data(), answer.copied);
        }
        if (!answered(XfrCallCloseStream, server.closeStream(stream, &answer))) return log;
    }
    return log;
}

PullLog pull(uint64_t key, const std::function<void(uint32_t requestsSoFar)>& afterEach,
             const std::atomic<bool>* gone) {
    return pullWatched(key, false, [&](uint32_t requests, const PullStep& step) {
        EXPECT_EQ(step.status, 0u) << "a callback did not return within its bound";
        if (afterEach) afterEach(requests);
        return step.status == 0 && step.answer.replies == 1 && SUCCEEDED(step.answer.hr) &&
               !(gone != nullptr && gone->load());
    });
}

} // namespace client_tests
