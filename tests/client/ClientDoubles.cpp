/*
 * Builds the COM data objects that the client's tests enumerate. Each factory at the end wraps one
 * private class, and the classes differ only in how EnumFormatEtc behaves: a shell enumerator, a
 * failure, or an enumerator defined here. A test takes the data object, asks it for an enumerator
 * and calls Next, so the scripted behaviour shows up at one of those two calls.
 */
#include "client/ClientDoubles.h"

#include <shlobj.h>

#include <stdexcept>
#include <string>

namespace client_tests {
namespace {

// Methods that the tests never reach answer E_NOTIMPL.
class DataObjectBase : public ComObject<IDataObject> {
public:
    STDMETHODIMP GetData(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
    STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    STDMETHODIMP DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    // EnumFormatEtc is left out of this base on purpose of variation: a derived class must supply
    // it before it can be created.
    STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }
};

class FailingEnumerator final : public ComObject<IEnumFORMATETC> {
public:
    // E_UNEXPECTED is a failure code, unlike the S_FALSE that ends an ordinary enumeration, so the
    // reader meets an error and not an empty list.
    STDMETHODIMP Next(ULONG, FORMATETC*, ULONG* fetched) override {
        if (fetched != nullptr) *fetched = 0;
        return E_UNEXPECTED;
    }
    STDMETHODIMP Skip(ULONG) override { return E_UNEXPECTED; }
    STDMETHODIMP Reset() override { return S_OK; }
    STDMETHODIMP Clone(IEnumFORMATETC**) override { return E_NOTIMPL; }
};

class FailingDataObject final : public DataObjectBase {
public:
    explicit FailingDataObject(EnumFailure failure) : failure(failure) {}
    STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC** enumerator) override {
        *enumerator = nullptr;
        // NextFails succeeds here and fails only later, in Next. Detach passes the reference on to
        // the caller, who must release it.
        if (failure == EnumFailure::NextFails) {
            *enumerator = makeComObject<FailingEnumerator>().Detach();
            return S_OK;
        }
        // Fails answers E_NOTIMPL, while NullEnumerator answers S_OK with the pointer still null,
        // so a caller that checks only the HRESULT would dereference null.
        return failure == EnumFailure::Fails ? E_NOTIMPL : S_OK;
    }

private:
    EnumFailure failure;
};

// Hands out every format with a newly allocated target device, which the receiver owns.
class TargetDeviceEnumerator final : public ComObject<IEnumFORMATETC> {
public:
    explicit TargetDeviceEnumerator(std::vector<CLIPFORMAT> formats) : formats(std::move(formats)) {}
    // Continues where the last call stopped. With three formats and count 2, the first call gives
    // two and S_OK, the second gives one and S_FALSE, and a third gives none and S_FALSE.
    STDMETHODIMP Next(ULONG count, FORMATETC* out, ULONG* fetched) override {
        ULONG n = 0;
        for (; n < count && next < formats.size(); ++n, ++next) {
            // Taken from the COM task allocator because the receiver of a FORMATETC frees its
            // target device with CoTaskMemFree.
            auto* device = static_cast<DVTARGETDEVICE*>(CoTaskMemAlloc(sizeof(DVTARGETDEVICE)));
            *device = {};
            device->tdSize = sizeof(DVTARGETDEVICE);
            out[n] = {formats[next], device, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        }
        if (fetched != nullptr) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    // The position may pass the end: at 2 of three formats, Skip(2) moves it to 4 and answers
    // S_FALSE. Next then hands out nothing until Reset.
    STDMETHODIMP Skip(ULONG count) override {
        next += count;
        return next <= formats.size() ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        next = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumFORMATETC**) override { return E_NOTIMPL; }

private:
    std::vector<CLIPFORMAT> formats;
    size_t next = 0;
};

class TargetDeviceDataObject final : public DataObjectBase {
public:
    explicit TargetDeviceDataObject(std::vector<CLIPFORMAT> formats) : formats(std::move(formats)) {}
    // Each call makes a fresh enumerator with its own copy of the formats, starting at the first.
    // The direction is ignored.
    STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC** enumerator) override {
        *enumerator = makeComObject<TargetDeviceEnumerator>(formats).Detach();
        return S_OK;
    }

private:
    std::vector<CLIPFORMAT> formats;
};

class StandardEnumDataObject final : public DataObjectBase {
public:
    explicit StandardEnumDataObject(const std::vector<CLIPFORMAT>& formats) {
        for (CLIPFORMAT format : formats)
            descriptions.push_back({format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL});
    }
    STDMETHODIMP EnumFormatEtc(DWORD direction, IEnumFORMATETC** enumerator) override {
        // Only formats that can be read from the object are listed; asking for those that can be
        // set is refused.
        if (direction != DATADIR_GET) return E_NOTIMPL;
        return SHCreateStdEnumFmtEtc(static_cast<UINT>(descriptions.size()), descriptions.data(), enumerator);
    }

private:
    std::vector<FORMATETC> descriptions;
};

} // namespace

ComPtr<IDataObject> shellDataObject(const std::vector<CLIPFORMAT>& formats) {
    return makeComObject<StandardEnumDataObject>(formats);
}

// Windows returns the same id for a name already registered, so repeated calls give the same
// formats in the same order. Registered ids lie in 0xC000 to 0xFFFF and fit the 16-bit CLIPFORMAT.
// A count of 0 gives an empty list.
std::vector<CLIPFORMAT> registeredFormats(int count) {
    std::vector<CLIPFORMAT> formats;
    for (int i = 0; i < count; ++i) {
        const std::wstring name = L"vdtow test format " + std::to_wstring(i);
        formats.push_back(static_cast<CLIPFORMAT>(RegisterClipboardFormatW(name.c_str())));
    }
    return formats;
}

ComPtr<IDataObject> failingDataObject(EnumFailure failure) {
    return makeComObject<FailingDataObject>(failure);
}

ComPtr<IDataObject> dataObjectWithTargetDevices(const std::vector<CLIPFORMAT>& formats) {
    return makeComObject<TargetDeviceDataObject>(formats);
}

} // namespace client_tests
