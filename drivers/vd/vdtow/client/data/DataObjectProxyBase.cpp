#include "client/data/DataObjectProxyBase.h"

#include <shlobj.h>

#include <algorithm>

#include "client/ClientExceptions.h"
#include "client/DataFormats.h"
#include "client/HResultBoundary.h"
#include "client/data/DataDelegateFactory.h"
#include "client/data/FileUtilities.h"
#include "diagnostics/Trace.h"

#define DATA_OBJECT_TRACE(flag, level, number, ...)                                                          \
    DND_TRACE(flag, level, TraceFileId::DataObjectProxyBase, number, traceMessageValues, __VA_ARGS__)

namespace {

// IAsyncOperation (IDataObjectAsyncCapability): named so that the refusal is traced.
constexpr GUID IidAsyncOperation = {
    0x3D8B0590, 0xF691, 0x11D2, {0x8E, 0xA9, 0x00, 0x60, 0x97, 0xDF, 0x5B, 0xD4}};

// The formats that a remote drag can be read in: the descriptor and the contents. A file list would
// need local paths, which the files do not have; a target that prefers it would pick it and fail.
bool canServe(uint32_t dataFormat) {
    // Has to stay in step with DataDelegateFactory: a format accepted here without a delegate
    // there would be offered to targets and then fail in GetData.
    return dataFormat == DataFormatFileGroupDescriptor || dataFormat == DataFormatFileContents;
}

// The media it answers in: the descriptor in global memory, each file's contents as a stream (never as a
// storage, which the format would allow and a caller that asks for one would then be handed a stream).
DWORD servedTymed(uint32_t dataFormat) {
    return dataFormat == DataFormatFileContents ? TYMED_ISTREAM : TYMED_HGLOBAL;
}

} // namespace

DataObjectProxyBase::DataObjectProxyBase(uint64_t object, const std::vector<uint32_t>& formats)
    : object(object), formatList(formats) {
    if (object == 0) throw DndException("Source data object null.", 223, E_FAIL);
    DATA_OBJECT_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 27, "DataObjectProxyBase", object,
                      toString(formatList));
    for (uint32_t id : formatList) {
        FORMATETC format{};
        if (canServe(id) && getFormatEtcFromDataFormat(id, &format)) {
            format.tymed = servedTymed(id);
            formatEtcList.push_back(format);
        }
    }
    DATA_OBJECT_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 28, "DataObjectProxyBase", toString(formatEtcList));
}

DataObjectProxyBase::~DataObjectProxyBase() {
    DATA_OBJECT_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 29, "~DataObjectProxyBase");
}

STDMETHODIMP DataObjectProxyBase::QueryInterface(REFIID iid, void** out) {
    // The refusal tells a target that asynchronous extraction is not supported, so it calls
    // GetData in the ordinary way. A null `out` falls through to the base class.
    if (out != nullptr && iid == IidAsyncOperation) {
        DATA_OBJECT_TRACE(KVT_INFO, TraceLevelNormal, 11, "QueryInterface");
        *out = nullptr;
        return E_NOINTERFACE;
    }
    const HRESULT hr = ComObject::QueryInterface(iid, out);
    if (hr == S_OK && iid == IID_IDataObject)
        DATA_OBJECT_TRACE(KVT_INFO, TraceLevelNormal, 10, "QueryInterface");
    return hr;
}

STDMETHODIMP_(ULONG) DataObjectProxyBase::AddRef() {
    const ULONG count = ComObject::AddRef();
    // Traces the count from before this call, derived from the returned value because another
    // thread may have changed the live count since.
    DATA_OBJECT_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 12, "AddRef", count - 1);
    return count;
}

STDMETHODIMP_(ULONG) DataObjectProxyBase::Release() {
    DATA_OBJECT_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 13, "Release");
    // This may destroy the object, so only the local count may be used after it, and no member.
    const ULONG count = ComObject::Release();
    DATA_OBJECT_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 14, "Release", count);
    return count;
}

std::shared_ptr<IDataDelegate>& DataObjectProxyBase::getDataDelegate(uint32_t dataFormat) {
    auto found = delegateCache.find(dataFormat);
    if (found != delegateCache.end()) {
        DATA_OBJECT_TRACE(KVT_INFO, TraceLevelNormal, 30, "getDataDelegate", dataFormat,
                          static_cast<uint32_t>(found->second.use_count()));
        return found->second;
    }
    // The entry is inserted empty and stays so for a format the factory does not know; later calls
    // then find the cached null.
    std::shared_ptr<IDataDelegate>& entry = delegateCache[dataFormat];
    entry = DataDelegateFactory::createDataDelegate(dataFormat, object);
    // Contents requests need the delegate that holds the descriptor. If contents were asked for
    // first, their cached delegate has no descriptor, and this assignment replaces it with the one
    // that is about to fetch it.
    if (dataFormat == DataFormatFileGroupDescriptor) delegateCache[DataFormatFileContents] = entry;
    return entry;
}

STDMETHODIMP DataObjectProxyBase::GetData(FORMATETC* wanted, STGMEDIUM* medium) {
    if (wanted == nullptr || medium == nullptr) {
        DATA_OBJECT_TRACE(KVT_ERROR, TraceLevelNormal, 22, "GetData", wanted, medium);
        return E_INVALIDARG;
    }
    return guardHResult<DndException>(
        [&]() -> HRESULT {
            const uint32_t id = getDataFormatFromValue(wanted->cfFormat);
            if (id == DataFormatNone ||
                std::find(formatList.begin(), formatList.end(), id) == formatList.end()) {
                if (wanted->cfFormat < 0xC000) {
                    DATA_OBJECT_TRACE(KVT_ERROR, TraceLevelNormal, 23, "GetData", uint32_t{wanted->cfFormat},
                                      id);
                }
                return DV_E_FORMATETC;
            }
            if ((servedTymed(id) & wanted->tymed) == 0) return DV_E_TYMED;
            // The request holds its own reference: a delegate replaced meanwhile lives to its end.
            std::shared_ptr<IDataDelegate> delegate = getDataDelegate(id);
            if (!delegate) return E_FAIL;
            return delegate->GetData(wanted, medium);
        },
        [](const char* text) {
            // Called inside the guard's handler: the exception in flight tells which line it is.
            try {
                throw;
            } catch (const DndException&) {
                DATA_OBJECT_TRACE(KVT_ERROR, TraceLevelNormal, 24, "GetData", text);
            } catch (const std::exception&) {
                DATA_OBJECT_TRACE(KVT_ERROR, TraceLevelNormal, 25, "GetData", text);
            } catch (...) {
                DATA_OBJECT_TRACE(KVT_ERROR, TraceLevelNormal, 26, "GetData");
            }
        });
}

STDMETHODIMP DataObjectProxyBase::GetDataHere(FORMATETC*, STGMEDIUM*) {
    return E_NOTIMPL;
}

STDMETHODIMP DataObjectProxyBase::QueryGetData(FORMATETC* wanted) {
    if (wanted == nullptr) {
        DATA_OBJECT_TRACE(KVT_ERROR, TraceLevelNormal, 19, "QueryGetData");
        return E_INVALIDARG;
    }
    DATA_OBJECT_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 20, "QueryGetData", uint32_t{wanted->cfFormat});
    HRESULT result = DV_E_FORMATETC;
    // Separates an unknown format from a known one asked for in another medium, which decides
    // between the two error codes below.
    const bool offered = std::any_of(formatEtcList.begin(), formatEtcList.end(),
                                     [&](const FORMATETC& f) { return f.cfFormat == wanted->cfFormat; });
    if (findFormatEtcIndex(wanted, formatEtcList.data(), static_cast<int32_t>(formatEtcList.size())) >= 0) {
        result = S_OK;
    } else if (offered && std::none_of(formatEtcList.begin(), formatEtcList.end(), [&](const FORMATETC& f) {
                   return f.cfFormat == wanted->cfFormat && (f.tymed & wanted->tymed) != 0;
               })) {
        // If the contents are offered as TYMED_ISTREAM, a request for TYMED_HGLOBAL alone ends
        // here. Where the medium fits but findFormatEtcIndex found no match for another reason,
        // the result stays DV_E_FORMATETC.
        result = DV_E_TYMED;
    }
    DATA_OBJECT_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 21, "QueryGetData", static_cast<uint32_t>(result));
    return result;
}

STDMETHODIMP DataObjectProxyBase::GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) {
    if (in == nullptr || out == nullptr) return E_INVALIDARG;
    *out = *in;
    // The plain copy would leave `out` pointing at the caller's device description. A null ptd
    // with DATA_S_SAMEFORMATETC says that the data does not depend on the target device.
    out->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
}

STDMETHODIMP DataObjectProxyBase::SetData(FORMATETC*, STGMEDIUM*, BOOL) {
    return E_NOTIMPL;
}

STDMETHODIMP DataObjectProxyBase::EnumFormatEtc(DWORD direction, IEnumFORMATETC** enumerator) {
    if (enumerator == nullptr) {
        DATA_OBJECT_TRACE(KVT_ERROR, TraceLevelNormal, 15, "EnumFormatEtc");
        return E_INVALIDARG;
    }
    DATA_OBJECT_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 16, "EnumFormatEtc");
    *enumerator = nullptr;
    // DATADIR_SET would list formats that SetData accepts, and SetData accepts none.
    if (direction != DATADIR_GET) {
        DATA_OBJECT_TRACE(KVT_ERROR, TraceLevelNormal, 17, "EnumFormatEtc");
        return E_NOTIMPL;
    }
    HRESULT result = E_FAIL;
    // With nothing servable the target gets E_FAIL and a null enumerator, not an empty
    // enumeration.
    if (!formatEtcList.empty()) {
        result =
            SHCreateStdEnumFmtEtc(static_cast<UINT>(formatEtcList.size()), formatEtcList.data(), enumerator);
    }
    DATA_OBJECT_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 18, "EnumFormatEtc",
                      static_cast<uint32_t>(formatEtcList.size()), toString(formatEtcList),
                      static_cast<uint32_t>(result));
    return result;
}

// No advise connection is ever made, so DUnadvise and EnumDAdvise have nothing to act on and give
// the same answer.
STDMETHODIMP DataObjectProxyBase::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) {
    return OLE_E_ADVISENOTSUPPORTED;
}
STDMETHODIMP DataObjectProxyBase::DUnadvise(DWORD) {
    return OLE_E_ADVISENOTSUPPORTED;
}
STDMETHODIMP DataObjectProxyBase::EnumDAdvise(IEnumSTATDATA**) {
    return OLE_E_ADVISENOTSUPPORTED;
}
