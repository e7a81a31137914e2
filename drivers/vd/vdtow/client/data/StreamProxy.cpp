#include "client/data/StreamProxy.h"

#include <algorithm>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "client/data/ActiveStreams.h"
#include "client/data/DataTransferBridge.h"
#include "client/data/FileUtilities.h"
#include "diagnostics/Trace.h"

#define PROXY_TRACE(flag, level, number, ...)                                                                \
    DND_TRACE(flag, level, TraceFileId::StreamProxy, number, traceMessageValues, __VA_ARGS__)

namespace {

uint64_t descriptorSize(const FILEDESCRIPTORW& descriptor) {
    return (uint64_t{descriptor.nFileSizeHigh} << 32) | descriptor.nFileSizeLow;
}

// The last component of the descriptor's relative name: the stream's own name.
const wchar_t* leafName(const FILEDESCRIPTORW& descriptor) {
    const wchar_t* leaf = descriptor.cFileName;
    for (const wchar_t* c = descriptor.cFileName; *c != L'\0'; ++c) {
        if (*c == L'\\' || *c == L'/') leaf = c + 1;
    }
    return leaf;
}

} // namespace

StreamProxy::StreamProxy(uint64_t stream, uint32_t lindex, const FILEDESCRIPTORW* descriptor,
                         bool statVerified)
    : stream(stream), lindex(lindex), descriptor(*descriptor), statVerified(statVerified) {
    // The name was checked to end within its array; the copy must end there too whatever comes later.
    this->descriptor.cFileName[MAX_PATH - 1] = L'\0';
    PROXY_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 10, "StreamProxy", to_string());
    proxyActiveStreams().addToActiveStreams(this);
}

StreamProxy::~StreamProxy() {
    // The remote stream is closed first, then the proxy goes. Taking the handle makes this close and the
    // one of closeRemoteStreams exclusive; that one may still visit this object until it leaves the
    // registry, and finds no handle then.
    const uint64_t remote = stream.exchange(0);
    if (remote != 0) (void)DataTransferBridge::releaseStream(remote);
    PROXY_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 11, "~StreamProxy", to_string());
    proxyActiveStreams().removeFromActiveStreams(this);
}

void StreamProxy::closeRemoteStreams() {
    std::vector<uint64_t> remotes;
    try {
        proxyActiveStreams().drainActiveStreams([&](IStream* registered) {
            // Only proxies register here; a proxy being destroyed waits for the lock before it leaves.
            const uint64_t remote = static_cast<StreamProxy*>(registered)->stream.exchange(0);
            if (remote != 0) remotes.push_back(remote);
        });
    } catch (const std::bad_alloc&) {
        // The handles already taken are closed below; the others stay open, as at process exit.
    }
    for (uint64_t remote : remotes)
        (void)DataTransferBridge::releaseStream(remote);
}

STDMETHODIMP StreamProxy::Read(void* buffer, ULONG cb, ULONG* bytesRead) {
    PROXY_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 12, "Read", cb);
    if (bytesRead != nullptr) *bytesRead = 0;
    if (buffer == nullptr) {
        PROXY_TRACE(KVT_ERROR, TraceLevelNormal, 13, "Read");
        return E_INVALIDARG;
    }
    // Many consumers take a short read for the end of the file, so the buffer is filled across the
    // driver's short reads until `cb` bytes or a read that gives none. A read of 0 bytes is asked too.
    const uint64_t remote = stream.load();
    ULONG total = 0;
    HRESULT hr = remote != 0 ? S_OK : E_FAIL; // closed with the session: no end of file to report
    if (remote != 0) {
        do {
            uint32_t got = 0;
            const uint32_t asked = cb - total;
            hr = DataTransferBridge::streamRead(remote, static_cast<uint8_t*>(buffer) + total, asked, &got);
            if (FAILED(hr)) break;
            if (got > asked) {
                // More than the buffer could hold: nothing of this answer can be trusted.
                hr = E_FAIL;
                break;
            }
            if (got == 0) break;
            total += got;
        } while (total < cb);
        if (FAILED(hr)) {
            remotePositionKnown = false;
        } else {
            remotePosition += total;
            // A success with fewer bytes than asked says the file ended here. Before the size that the
            // descriptor gives, the server stopped giving the file (the session went, the file shrank):
            // the reader must not take what it has for the whole file.
            if (total < cb && endsBeforeItsSize()) hr = STG_E_READFAULT;
        }
    }
    if (bytesRead != nullptr) *bytesRead = total;
    PROXY_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 14, "Read", cb, total, hr);
    return hr;
}

STDMETHODIMP StreamProxy::Write(const void*, ULONG, ULONG*) {
    return E_NOTIMPL;
}

STDMETHODIMP StreamProxy::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    PROXY_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 19, "Seek", origin, move.QuadPart);
    // The driver's origin is one byte: a larger value would arrive as another origin.
    if (origin > STREAM_SEEK_END) {
        PROXY_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 20, "Seek", STG_E_INVALIDFUNCTION, uint64_t{0});
        return STG_E_INVALIDFUNCTION;
    }
    const uint64_t remote = stream.load();
    uint64_t position = 0;
    const HRESULT hr = remote != 0 ? DataTransferBridge::streamSeek(remote, move.QuadPart,
                                                                    static_cast<uint8_t>(origin), &position)
                                   : E_FAIL;
    if (newPosition != nullptr) newPosition->QuadPart = position;
    if (remote != 0) {
        remotePosition = position;
        remotePositionKnown = SUCCEEDED(hr);
    }
    PROXY_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 20, "Seek", hr, position);
    return hr;
}

bool StreamProxy::endsBeforeItsSize() const {
    return remotePositionKnown && (descriptor.dwFlags & FD_FILESIZE) != 0 &&
           remotePosition < descriptorSize(descriptor);
}

STDMETHODIMP StreamProxy::SetSize(ULARGE_INTEGER) {
    return E_NOTIMPL;
}

STDMETHODIMP StreamProxy::CopyTo(IStream* destination, ULARGE_INTEGER cb, ULARGE_INTEGER* bytesRead,
                                 ULARGE_INTEGER* bytesWritten) {
    PROXY_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 15, "CopyTo", cb.QuadPart);
    if (destination == nullptr) return E_INVALIDARG;
    if (bytesRead != nullptr) bytesRead->QuadPart = 0;
    if (bytesWritten != nullptr) bytesWritten->QuadPart = 0;
    // Zeroed: a driver that reports bytes it did not write hands on zeros, not what the heap held.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[CopyChunkSize]());
    if (!buffer) return E_OUTOFMEMORY;
    // Written at the destination's current position, as IStream::CopyTo does.
    HRESULT hr = S_OK;
    uint64_t remaining = cb.QuadPart;
    while (remaining != 0) {
        ULONG read = 0;
        hr = Read(buffer.get(), static_cast<ULONG>(std::min<uint64_t>(remaining, CopyChunkSize)), &read);
        if (FAILED(hr) || read == 0) {
            PROXY_TRACE(KVT_ERROR, TraceLevelNormal, 17, "CopyTo", remaining, read, hr);
            break;
        }
        if (bytesRead != nullptr) bytesRead->QuadPart += read;
        ULONG written = 0;
        hr = destination->Write(buffer.get(), read, &written);
        if (bytesWritten != nullptr) bytesWritten->QuadPart += written;
        if (SUCCEEDED(hr) && written != read) hr = STG_E_MEDIUMFULL;
        if (FAILED(hr)) {
            PROXY_TRACE(KVT_ERROR, TraceLevelNormal, 16, "CopyTo", remaining, read, written, hr);
            break;
        }
        remaining -= read;
    }
    PROXY_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 18, "CopyTo", cb.QuadPart);
    return hr;
}

STDMETHODIMP StreamProxy::Commit(DWORD) {
    return E_NOTIMPL;
}
STDMETHODIMP StreamProxy::Revert() {
    return E_NOTIMPL;
}
STDMETHODIMP StreamProxy::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return E_NOTIMPL;
}
STDMETHODIMP StreamProxy::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return E_NOTIMPL;
}

STDMETHODIMP StreamProxy::Stat(STATSTG* statstg, DWORD flag) {
    PROXY_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 21, "Stat", statstg, flag);
    if (statstg == nullptr) {
        PROXY_TRACE(KVT_ERROR, TraceLevelNormal, 22, "Stat");
        return E_INVALIDARG;
    }
    // Zeroed first: a caller that asked for the name frees pwcsName, whatever else happens.
    *statstg = STATSTG{};
    HRESULT hr = S_OK;
    const uint64_t size = descriptorSize(descriptor);
    if (size != 0 || statVerified) {
        statstg->cbSize.QuadPart = size;
    } else {
        const uint64_t remote = stream.load();
        hr = remote != 0 ? DataTransferBridge::streamStat(remote, statstg, flag) : E_FAIL;
        PROXY_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 23, "Stat", toString(statstg), hr);
    }
    statstg->type = STGTY_STREAM;
    if (SUCCEEDED(hr) && (flag & STATFLAG_NONAME) == 0) {
        const wchar_t* leaf = leafName(descriptor);
        const size_t bytes = (wcslen(leaf) + 1) * sizeof(wchar_t);
        statstg->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (statstg->pwcsName == nullptr) return STG_E_INSUFFICIENTMEMORY;
        memcpy(statstg->pwcsName, leaf, bytes);
    }
    return hr;
}

STDMETHODIMP StreamProxy::Clone(IStream** clone) {
    if (clone != nullptr) *clone = nullptr;
    return E_NOTIMPL;
}

std::wstring StreamProxy::to_string() const noexcept {
    std::wostringstream text;
    try {
        text.exceptions(std::ios::badbit | std::ios::failbit);
        text << L"StreamProxy:clipboard seq#=" << L", lindex=" << lindex << L", fd=" << toString(&descriptor)
             << L", statVerified=" << (statVerified ? 1 : 0) << L".";
    } catch (const std::ios_base::failure& e) {
        PROXY_TRACE(KVT_ERROR, TraceLevelNormal, 24, "to_string", e.what());
    } catch (const std::runtime_error& e) {
        PROXY_TRACE(KVT_ERROR, TraceLevelNormal, 25, "to_string", e.what());
    } catch (...) {
    }
    try {
        return text.str();
    } catch (...) {
        return std::wstring();
    }
}
