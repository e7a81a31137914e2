/*
 * Builds a remote data object for the tests and asks it for data the way a drop target does. SetUp
 * first runs the base fixture and then agrees the formats; dataObject makes the object from a
 * subset of them, and the two request helpers go through GetData with format records taken from
 * the client's own table. On one object descriptorBytes has to succeed before contents can,
 * because the stream requests rely on the descriptor kept from the earlier answer.
 */
#pragma once
// Tests of the remote data object against the VDXFR.dll double: the server's formats are agreed, and the
// double serves a scripted file set.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <vector>

#include "client/ConfigClient.h"
#include "client/DataFormats.h"
#include "client/data/DataObjectProxyBase.h"
#include "support/XfrFixture.h"

namespace remote_tests {

// Non-zero because the constructor throws for object 0. Both 32-bit halves are used, so an id cut
// to its low half, 1, would not compare equal.
inline constexpr uint64_t kObject = 0x00C0FFEE00000001ull;
// Includes the file-list format although the object does not offer it, so the default object also
// exercises that omission.
inline const std::vector<uint32_t> kFileFormats = {DataFormatFileGroupDescriptor, DataFormatFileContents,
                                                   DataFormatHDrop};

class RemoteFixture : public XfrFixture {
protected:
    void SetUp() override {
        XfrFixture::SetUp();
        ConfigClient::GetInstance()->setSupportedFormats(
            {DataFormatFileGroupDescriptor, DataFormatFileContents, DataFormatHDrop});
    }

    // The table fills the record and only the medium is replaced, so a test can ask for the right
    // format in a wrong medium.
    static FORMATETC descriptorFormat(DWORD tymed = TYMED_HGLOBAL) {
        FORMATETC f{};
        getFormatEtcFromDataFormat(DataFormatFileGroupDescriptor, &f);
        f.tymed = tymed;
        return f;
    }
    static FORMATETC contentsFormat(LONG lindex, DWORD tymed = TYMED_ISTREAM) {
        FORMATETC f{};
        getFormatEtcFromDataFormat(DataFormatFileContents, &f);
        f.lindex = lindex;
        f.tymed = tymed;
        return f;
    }
    static ComPtr<DataObjectProxyBase> dataObject(const std::vector<uint32_t>& formats = kFileFormats) {
        return makeComObject<DataObjectProxyBase>(kObject, formats);
    }
    // The descriptor's bytes as the target receives them.
    static std::vector<uint8_t> descriptorBytes(IDataObject* data, HRESULT* result = nullptr) {
        FORMATETC f = descriptorFormat();
        STGMEDIUM medium{};
        const HRESULT hr = data->GetData(&f, &medium);
        if (result != nullptr) *result = hr;
        std::vector<uint8_t> bytes;
        if (SUCCEEDED(hr) && medium.tymed == TYMED_HGLOBAL && medium.hGlobal != nullptr) {
            const SIZE_T size = GlobalSize(medium.hGlobal);
            const auto* locked = static_cast<const uint8_t*>(GlobalLock(medium.hGlobal));
            bytes.assign(locked, locked + size);
            GlobalUnlock(medium.hGlobal);
        }
        // A successful GetData hands the medium to the caller, so it is released whatever its
        // type, after the bytes were copied.
        if (SUCCEEDED(hr)) ReleaseStgMedium(&medium);
        return bytes;
    }
    // The contents stream of file `lindex`, or null with the result in `result`.
    static ComPtr<IStream> contents(IDataObject* data, LONG lindex, HRESULT* result = nullptr) {
        FORMATETC f = contentsFormat(lindex);
        STGMEDIUM medium{};
        const HRESULT hr = data->GetData(&f, &medium);
        if (result != nullptr) *result = hr;
        if (FAILED(hr) || medium.tymed != TYMED_ISTREAM) return nullptr;
        // The returned pointer takes over the medium's reference; releasing the medium here as
        // well would drop the stream twice.
        return adoptComPtr(medium.pstm);
    }
};

} // namespace remote_tests
