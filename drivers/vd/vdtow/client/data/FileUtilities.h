#pragma once
// Helpers that the client's readers, data objects and trace lines share: the status of a local file,
// the formats a data object offers, a copy into global memory, system error texts, Unix times, and the
// wide trace texts of the client's sets, lists and shell records. None keeps state.
#include <windows.h>

#include <objidl.h>
#include <shlobj.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// The status of a local file. Throws std::invalid_argument for a null path and DataTransferException
// "Stat failed." (363) when the file cannot be read.
bool fileStat(const wchar_t* path, struct _stat64* status);

// Every format that the object offers for reading, in the enumerator's order. The target-device records
// are freed, so each entry's ptd is null. Throws DataTransferException "EnumFormatEtc failed." (324).
std::vector<FORMATETC> formatEtcsFromDataObject(IDataObject* dataObject);

// A new block of global memory holding a copy of the bytes; the caller owns it. S_OK, or E_OUTOFMEMORY
// with a null handle.
HRESULT copyToHGlobal(const void* bytes, size_t size, UINT flags, HGLOBAL* memory);

// The system's text for a Win32 error, as it comes (line break included); empty when there is none.
std::wstring errorMessage(uint32_t error);

// Seconds since 1970-01-01 00:00 UTC as a FILETIME; negative seconds lie before 1970.
void unixTimeToFileTime(int32_t seconds, FILETIME* fileTime);

// Trace texts: list entries each followed by ",", with no other separator.
std::wstring toString(const std::set<uint32_t>& dataFormats);
std::wstring toString(const std::vector<uint32_t>& dataFormats);
std::wstring toString(const std::vector<FORMATETC>& formats);
std::wstring toString(const FILEDESCRIPTORW* descriptor);
std::wstring toString(const FILEGROUPDESCRIPTORW* group);
std::wstring toString(const STATSTG* stat);
