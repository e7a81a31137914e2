#pragma once
// The IStream that a local drop target receives for the contents of one file of a drag from the
// server. It stands for one stream opened through the data-transfer driver: reads, seeks and size
// queries become driver requests, and its last release closes the remote stream. Every proxy is in
// proxyActiveStreams for as long as it lives.
#include <windows.h>

#include <objidl.h>
#include <shlobj.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "client/ComObject.h"

class StreamProxy final : public ComObject<IStream> {
public:
    // `descriptor` is copied; `statVerified` lets Stat answer from it even when its size is 0.
    StreamProxy(uint64_t stream, uint32_t lindex, const FILEDESCRIPTORW* descriptor, bool statVerified);

    // ISequentialStream
    STDMETHODIMP Read(void* buffer, ULONG cb, ULONG* bytesRead) override;
    STDMETHODIMP Write(const void* buffer, ULONG cb, ULONG* bytesWritten) override;
    // IStream
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override;
    STDMETHODIMP CopyTo(IStream* destination, ULARGE_INTEGER cb, ULARGE_INTEGER* bytesRead,
                        ULARGE_INTEGER* bytesWritten) override;
    STDMETHODIMP Commit(DWORD flags) override;
    STDMETHODIMP Revert() override;
    STDMETHODIMP LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
    STDMETHODIMP Stat(STATSTG* statstg, DWORD flag) override;
    STDMETHODIMP Clone(IStream** clone) override;

    // Closes the remote stream of every proxy still alive, when the session's channel closes or the
    // module unloads. The local holders keep their objects: their references are theirs, and a proxy
    // freed under them would be used after it was gone. Requests fail from then on.
    static void closeRemoteStreams();

    // Trace text: "StreamProxy:clipboard seq#=, lindex=<n>, fd=<descriptor>, statVerified=<0|1>.".
    std::wstring to_string() const noexcept;

    // The chunk of one CopyTo read.
    static constexpr ULONG CopyChunkSize = 0x40000;

private:
    ~StreamProxy() override;

    // A read that ends before the size the descriptor gives is a truncated file, not its end.
    bool endsBeforeItsSize() const;

    std::atomic<uint64_t> stream; // 0 once the remote stream was closed
    const uint32_t lindex;
    FILEDESCRIPTORW descriptor;
    const bool statVerified;
    // The remote stream's position as the driver's answers gave it; unknown after a failed request,
    // whose effect on the server cannot be told.
    uint64_t remotePosition = 0;
    bool remotePositionKnown = true;
};
