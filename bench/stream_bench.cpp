// Reads a 1 GiB generated remote file through StreamProxy::Read and, in the same run, through a raw
// XFR_Read loop on the same VDXFR.dll double, with 64 KiB and 1 MiB buffers; prints both rates and their
// ratio (the proxy should add nothing but a call: a ratio of at least 0.95).
// Run: tools/wine-run build/windows/bin/stream_bench.exe
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "client/ComObject.h"
#include "client/data/DataTransferBridge.h"
#include "client/data/StreamProxy.h"
#include "client/data/XfrApi.h"
#include "doubles/vdxfr/XfrDoubleClient.h"

namespace {

constexpr uint64_t FileSize = 1ull << 30;
constexpr int Rounds = 3;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// MiB/s of one pass over the file through the proxy.
double proxyPass(ULONG bufferSize, std::vector<uint8_t>& buffer) {
    const uint64_t stream = DataTransferBridge::createStream(1, 0, 0);
    FILEDESCRIPTORW descriptor{};
    descriptor.nFileSizeHigh = static_cast<DWORD>(FileSize >> 32);
    descriptor.nFileSizeLow = static_cast<DWORD>(FileSize);
    ComPtr<StreamProxy> proxy = makeComObject<StreamProxy>(stream, 0, &descriptor, false);
    uint64_t total = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        ULONG got = 0;
        if (FAILED(proxy->Read(buffer.data(), bufferSize, &got)) || got == 0) break;
        total += got;
    }
    const double seconds = secondsSince(start);
    if (total != FileSize) std::printf("proxy read %llu bytes\n", static_cast<unsigned long long>(total));
    return total / seconds / (1 << 20);
}

// MiB/s of one pass over the file through the driver's call itself.
double rawPass(ULONG bufferSize, std::vector<uint8_t>& buffer) {
    const uint64_t stream = DataTransferBridge::createStream(1, 0, 0);
    uint64_t total = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        HRESULT hr = E_FAIL;
        uint32_t got = 0;
        if (XFR_Read(XfrClientId, stream, bufferSize, &hr, buffer.data(), &got) != 0 || FAILED(hr) ||
            got == 0)
            break;
        total += got;
    }
    const double seconds = secondsSince(start);
    XFR_CloseStream(XfrClientId, stream);
    if (total != FileSize) std::printf("raw read %llu bytes\n", static_cast<unsigned long long>(total));
    return total / seconds / (1 << 20);
}

} // namespace

int main() {
    XfrDouble& xfr = XfrDouble::get();
    xfr.reset();
    xfr.setRecording(false);
    xfr.setFiles({{L"big.bin", FileSize, 0, 0}});
    for (ULONG bufferSize : {64u * 1024, 1024u * 1024}) {
        std::vector<uint8_t> buffer(bufferSize);
        double proxyBest = 0, rawBest = 0;
        for (int round = 0; round < Rounds; ++round) {
            rawBest = std::max(rawBest, rawPass(bufferSize, buffer));
            proxyBest = std::max(proxyBest, proxyPass(bufferSize, buffer));
        }
        std::printf(
            "stream_bench: 1 GiB, buffer %4u KiB: StreamProxy::Read %8.1f MiB/s, XFR_Read %8.1f MiB/s, "
            "ratio %.3f\n",
            static_cast<unsigned>(bufferSize / 1024), proxyBest, rawBest, proxyBest / rawBest);
    }
    xfr.reset();
    return 0;
}
