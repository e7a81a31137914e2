/*
 * Wraps Windows and runtime calls into plain results for the rest of the client. Failures surface
 * in three ways: fileStat and formatEtcsFromDataObject throw, copyToHGlobal returns an HRESULT,
 * and errorMessage gives an empty text. The functions share no state and need no call order. The
 * toString overloads build their text on traceStream, so numbers look the same under any user
 * locale.
 */
#include "client/data/FileUtilities.h"

#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "client/ClientExceptions.h"
#include "client/ComObject.h"
#include "client/HResult.h"
#include "client/data/GlobalMemory.h"
#include "diagnostics/Trace.h"

namespace {

constexpr ULONG EnumerationBatch = 30;
constexpr DWORD ErrorTextCharacters = 256;
constexpr int64_t UnixEpochAsFileTime = 116444736000000000LL;
constexpr int64_t FileTimeTicksPerSecond = 10000000LL;

// The classic locale keeps digit grouping out: 49161 prints as "49161", where a grouping locale
// could give "49,161" and look like two list entries.
std::wostringstream traceStream() {
    std::wostringstream out;
    out.imbue(std::locale::classic());
    return out;
}

} // namespace

// The result is true or an exception, never false, so callers handle failure by catching.
bool fileStat(const wchar_t* path, struct _stat64* status) {
    if (path == nullptr) throw std::invalid_argument("fileStat: fileName null.");
    // Cleared first, so that the value read after a failure belongs to this call and not to an
    // earlier one.
    _doserrno = 0;
    if (_wstat64(path, status) == 0) return true;
    // The runtime leaves the operating system's error here; 0 means it left none, which is no success.
    const HRESULT hr = hresultFromError(static_cast<uint32_t>(_doserrno));
    DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::FileUtilities, 12, traceMessage_sw, "fileStat", path);
    throw DataTransferException("Stat failed.", 363, hr);
}

std::vector<FORMATETC> formatEtcsFromDataObject(IDataObject* dataObject) {
    ComPtr<IEnumFORMATETC> enumerator;
    // The null test on the enumerator catches an object that reports success without supplying
    // one. Whatever the cause, the exception carries E_FAIL.
    if (dataObject == nullptr || FAILED(dataObject->EnumFormatEtc(DATADIR_GET, &enumerator)) ||
        enumerator == nullptr) {
        throw DataTransferException("EnumFormatEtc failed.", 324, E_FAIL);
    }
    std::vector<FORMATETC> formats;
    // Read until a batch comes back short, so that an object with more formats than one batch is seen
    // whole. A failing Next or a count above the batch (a faulty enumerator) ends the reading too.
    for (;;) {
        FORMATETC batch[EnumerationBatch] = {};
        ULONG fetched = 0;
        const HRESULT hr = enumerator->Next(EnumerationBatch, batch, &fetched);
        // Formats from earlier batches are kept; a failure here shortens the list but does not
        // throw.
        if (FAILED(hr)) break;
        if (fetched > EnumerationBatch) fetched = EnumerationBatch;
        for (ULONG i = 0; i < fetched; ++i) {
            // The target device belongs to us once handed out; nothing downstream uses it.
            if (batch[i].ptd != nullptr) CoTaskMemFree(batch[i].ptd);
            batch[i].ptd = nullptr;
            formats.push_back(batch[i]);
        }
        // With 35 formats the batches hold 30 and 5, and the short one ends the loop. With exactly
        // 30, a second call that fetches 0 ends it.
        if (hr != S_OK || fetched < EnumerationBatch) break;
    }
    DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::FileUtilities, 13, traceMessage_suw,
              "formatEtcsFromDataObject", static_cast<uint32_t>(formats.size()), toString(formats).c_str());
    return formats;
}

// The handle is cleared before the other checks and set only after the copy, so a caller never
// sees a half-filled block. The inner scope unlocks the block before it is handed over; on an
// early return its owner frees it.
HRESULT copyToHGlobal(const void* bytes, size_t size, UINT flags, HGLOBAL* memory) {
    if (memory == nullptr) return E_POINTER;
    *memory = nullptr;
    if (bytes == nullptr && size != 0) return E_INVALIDARG;
    GlobalMemoryOwner block(GlobalAlloc(flags, size));
    if (block.get() == nullptr) return E_OUTOFMEMORY;
    // A block of no bytes has nothing to copy; a movable one of that size cannot even be locked.
    if (size != 0) {
        ScopedGlobalLock lock(block.get());
        if (lock.data() == nullptr) return E_OUTOFMEMORY;
        std::memcpy(lock.data(), bytes, size);
    }
    *memory = block.release();
    return S_OK;
}

std::wstring errorMessage(uint32_t error) {
    wchar_t text[ErrorTextCharacters] = {};
    // Inserts are ignored because no arguments are passed for placeholders such as %1. If the call
    // fails, the zeroed buffer yields an empty string.
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, ErrorTextCharacters, nullptr);
    text[ErrorTextCharacters - 1] = L'\0';
    return text;
}

void unixTimeToFileTime(int32_t seconds, FILETIME* fileTime) {
    // Widened before multiplying, since 32 bits would overflow after 214 seconds. For 0 the ticks
    // are 0x019DB1DED53E8000, split into high 0x019DB1DE and low 0xD53E8000. The full int32_t
    // range keeps the sum positive.
    const int64_t ticks = UnixEpochAsFileTime + static_cast<int64_t>(seconds) * FileTimeTicksPerSecond;
    const uint64_t bits = static_cast<uint64_t>(ticks);
    fileTime->dwLowDateTime = static_cast<DWORD>(bits & 0xFFFFFFFFu);
    fileTime->dwHighDateTime = static_cast<DWORD>(bits >> 32);
}

std::wstring toString(const std::set<uint32_t>& dataFormats) {
    auto out = traceStream();
    // Formats print as signed numbers in ascending unsigned order: 1 and 0xFFFFFFFF give "1,-1,".
    for (uint32_t format : dataFormats)
        out << static_cast<int32_t>(format) << L",";
    return out.str();
}

std::wstring toString(const std::vector<uint32_t>& dataFormats) {
    auto out = traceStream();
    for (uint32_t format : dataFormats)
        out << static_cast<int32_t>(format) << L",";
    return out.str();
}

std::wstring toString(const std::vector<FORMATETC>& formats) {
    auto out = traceStream();
    for (const FORMATETC& format : formats)
        out << static_cast<unsigned>(format.cfFormat) << L",";
    return out.str();
}

std::wstring toString(const FILEDESCRIPTORW* descriptor) {
    if (descriptor == nullptr) return {};
    auto out = traceStream();
    // Joined from two halves: high 1 and low 2 give 4294967298.
    const uint64_t size = (static_cast<uint64_t>(descriptor->nFileSizeHigh) << 32) | descriptor->nFileSizeLow;
    out << L"Print fd: fileSize=" << static_cast<int64_t>(size) << L".";
    return out.str();
}

std::wstring toString(const FILEGROUPDESCRIPTORW* group) {
    if (group == nullptr) return L"null.";
    auto out = traceStream();
    out << L"Print fgd: cItems=" << static_cast<unsigned>(group->cItems) << L" ";
    return out.str();
}

std::wstring toString(const STATSTG* stat) {
    if (stat == nullptr) return {};
    auto out = traceStream();
    // A null name is replaced because streaming a null string is undefined; a stat taken with
    // STATFLAG_NONAME has none.
    out << L"Print stat: pwcsName=" << (stat->pwcsName != nullptr ? stat->pwcsName : L"null") << L", size="
        << static_cast<unsigned long long>(stat->cbSize.QuadPart) << L", type="
        << static_cast<unsigned>(stat->type) << L".";
    return out.str();
}
