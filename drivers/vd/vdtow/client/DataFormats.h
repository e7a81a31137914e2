#pragma once
// The data formats that name what a drag carries on the channel, and their local counterparts: the
// clipboard formats and the FORMATETC descriptions that OLE sees.
#include <windows.h>

#include <objidl.h>

#include <cstdint>
#include <unordered_map>

using DataFormat = uint32_t;

inline constexpr DataFormat DataFormatHDrop = 15;                   // a file list, CF_HDROP
inline constexpr DataFormat DataFormatFileGroupDescriptor = 0xD002; // "FileGroupDescriptorW"
inline constexpr DataFormat DataFormatFileContents = 0xD003;        // "FileContents"
inline constexpr DataFormat DataFormatNone = 0xFFFFFFFF;            // the result of a failed lookup

// The maps between data formats and clipboard formats. A clipboard format that failed to register is
// left out, so nothing maps to or from format 0.
class DataFormatTables {
public:
    using RegisterFormat = UINT (*)(const wchar_t* name);
    explicit DataFormatTables(RegisterFormat registerFormat);

    // DataFormatNone when no data format has that clipboard format.
    DataFormat dataFormatOf(int32_t clipboardFormat) const;
    // -1 when the data format has no clipboard format.
    int32_t clipboardFormatOf(DataFormat dataFormat) const;
    // False, with `formatEtc` untouched, when the data format has no clipboard format.
    bool formatEtcOf(DataFormat dataFormat, FORMATETC* formatEtc) const;

private:
    std::unordered_map<DataFormat, UINT> clipboardFormatTable;
    std::unordered_map<DataFormat, FORMATETC> formatEtcTable;
};

// The process's tables, with the two named formats registered on first use.
const DataFormatTables& dataFormatTables();

// The data format of a clipboard format, provided the server agreed to it; DataFormatNone otherwise.
DataFormat getDataFormatFromValue(int32_t clipboardFormat);
// The FORMATETC of a data format; false, with `formatEtc` untouched, for a format outside the table.
bool getFormatEtcFromDataFormat(DataFormat dataFormat, FORMATETC* formatEtc);
// The clipboard format of a data format, or -1.
int32_t getClipboardFormatFromDataFormat(DataFormat dataFormat);
// The index of the first entry with the wanted clipboard format and aspect and a medium in common, or -1.
// The target device and lindex are not compared.
int32_t findFormatEtcIndex(const FORMATETC* wanted, const FORMATETC* formats, int32_t count);
