/*
 * Translates between the channel's data formats and the local clipboard formats. One process-wide
 * pair of tables, built on first use, answers the lookups in both directions. Only
 * getDataFormatFromValue also consults the negotiated configuration; the opposite lookups work
 * from the tables alone. findFormatEtcIndex is independent of both and searches a list given by
 * the caller.
 */
#include "client/DataFormats.h"

#include "client/ConfigClient.h"
#include "diagnostics/Trace.h"

namespace {

FORMATETC describe(UINT clipboardFormat, DWORD tymed) {
    FORMATETC format{};
    format.cfFormat = static_cast<CLIPFORMAT>(clipboardFormat);
    format.ptd = nullptr;
    format.dwAspect = DVASPECT_CONTENT;
    // In OLE, -1 stands for all of the data and not one numbered item.
    format.lindex = -1;
    format.tymed = tymed;
    return format;
}

UINT registerClipboardFormat(const wchar_t* name) {
    return RegisterClipboardFormatW(name);
}

} // namespace

DataFormatTables::DataFormatTables(RegisterFormat registerFormat) {
    struct Entry {
        DataFormat dataFormat;
        UINT clipboardFormat;
        DWORD tymed;
    };
    const Entry entries[] = {
        {DataFormatFileGroupDescriptor, registerFormat(L"FileGroupDescriptorW"), TYMED_HGLOBAL},
        {DataFormatFileContents, registerFormat(L"FileContents"), TYMED_ISTREAM | TYMED_ISTORAGE},
        {DataFormatHDrop, CF_HDROP, TYMED_HGLOBAL},
    };
    for (const Entry& entry : entries) {
        // Skipped before either insertion, so both tables keep the same keys.
        if (entry.clipboardFormat == 0) continue;
        clipboardFormatTable.emplace(entry.dataFormat, entry.clipboardFormat);
        formatEtcTable.emplace(entry.dataFormat, describe(entry.clipboardFormat, entry.tymed));
    }
}

DataFormat DataFormatTables::dataFormatOf(int32_t clipboardFormat) const {
    for (const auto& [dataFormat, registered] : clipboardFormatTable) {
        // The table is keyed by data format, so the reverse lookup scans its few entries. A
        // negative argument matches nothing, because clipboard formats fit in 16 bits and stay
        // positive after the cast.
        if (static_cast<int32_t>(registered) == clipboardFormat) return dataFormat;
    }
    return DataFormatNone;
}

int32_t DataFormatTables::clipboardFormatOf(DataFormat dataFormat) const {
    auto found = clipboardFormatTable.find(dataFormat);
    return found != clipboardFormatTable.end() ? static_cast<int32_t>(found->second) : -1;
}

bool DataFormatTables::formatEtcOf(DataFormat dataFormat, FORMATETC* formatEtc) const {
    auto found = formatEtcTable.find(dataFormat);
    if (found == formatEtcTable.end()) return false;
    *formatEtc = found->second;
    return true;
}

const DataFormatTables& dataFormatTables() {
    // The local static is initialised once even when several threads arrive together, and is not
    // changed afterwards, so lookups need no lock.
    static const DataFormatTables tables(&registerClipboardFormat);
    return tables;
}

DataFormat getDataFormatFromValue(int32_t clipboardFormat) {
    const DataFormat dataFormat = dataFormatTables().dataFormatOf(clipboardFormat);
    if (dataFormat == DataFormatNone) return DataFormatNone;
    // Only formats that the server agreed to are carried, the client's own included.
    IConfig& config = *ConfigClient::GetInstance();
    // Before any agreement is stored, each known format is refused too. For example, CF_HDROP maps
    // to 15 but is returned only once 15 is in the agreed set.
    const bool accepted = config.formatsNegotiated() && config.isDataFormatSupported(dataFormat);
    DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::DataFormats, 10, traceMessageValues,
              static_cast<uint32_t>(clipboardFormat), dataFormat, accepted ? 1u : 0u);
    return accepted ? dataFormat : DataFormatNone;
}

bool getFormatEtcFromDataFormat(DataFormat dataFormat, FORMATETC* formatEtc) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DataFormats, 12, traceMessage_u, dataFormat);
    // A null output pointer gives false without a lookup.
    const bool found = formatEtc != nullptr && dataFormatTables().formatEtcOf(dataFormat, formatEtc);
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DataFormats, 13, traceMessage_uu,
              formatEtc != nullptr ? static_cast<uint32_t>(formatEtc->cfFormat) : 0u, found ? 1u : 0u);
    return found;
}

int32_t getClipboardFormatFromDataFormat(DataFormat dataFormat) {
    return dataFormatTables().clipboardFormatOf(dataFormat);
}

int32_t findFormatEtcIndex(const FORMATETC* wanted, const FORMATETC* formats, int32_t count) {
    if (wanted == nullptr || formats == nullptr || count < 1) return -1;
    for (int32_t i = 0; i < count; ++i) {
        const FORMATETC& entry = formats[i];
        // tymed is a bit mask, so one shared medium is enough: an entry offering TYMED_ISTREAM |
        // TYMED_ISTORAGE (12) meets a request for TYMED_ISTREAM (4), but not one for TYMED_HGLOBAL
        // (1). A request with tymed 0 matches nothing.
        if (entry.cfFormat == wanted->cfFormat && (entry.tymed & wanted->tymed) != 0 &&
            entry.dwAspect == wanted->dwAspect) {
            return i;
        }
    }
    return -1;
}
