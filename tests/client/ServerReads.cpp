#include "client/ServerReads.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include "client/data/records/OpenStreamRequest.h"
#include "doubles/vdxfr/XfrDoubleServer.h"

namespace client_tests {
namespace {

constexpr uint32_t Fgd = 0xD002;
constexpr uint32_t Chunk = 64 * 1024;

} // namespace

PullLog pull(uint64_t key, const std::function<void(uint32_t requestsSoFar)>& afterEach,
             const std::atomic<bool>* gone) {
    PullLog log;
    XfrServer& server = XfrServer::get();
    XfrServerAnswer answer{};
    auto answered = [&](uint32_t status) {
        EXPECT_EQ(status, 0u) << "a callback did not return within its bound";
        ++log.requests;
        log.replies += answer.replies;
        if (answer.replies != 1 || FAILED(answer.hr)) log.failed = true;
        if (afterEach) afterEach(log.requests);
        return !log.failed && !(gone != nullptr && gone->load());
    };
    std::vector<uint8_t> descriptor(1 << 20);
    if (!answered(server.getData(key, Fgd, 0, -1, TYMED_HGLOBAL, descriptor.data(),
                                 static_cast<uint32_t>(descriptor.size()), &answer)))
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
        if (!answered(server.openStream(record.data(), static_cast<uint8_t>(record.size()), &answer)))
            return log;
        const uint64_t stream = answer.stream;
        log.streams.push_back(stream);
        for (;;) {
            if (!answered(server.read(stream, Chunk, buffer.data(), Chunk, &answer))) return log;
            if (answer.size == 0) break;
            log.contents[i].append(buffer.data(), answer.copied);
        }
        if (!answered(server.closeStream(stream, &answer))) return log;
    }
    return log;
}

} // namespace client_tests
