#pragma once
// The FORMATETC by which a local application asks a data object for a registered format, in the content
// aspect. Header only: the suite's programs in processes of their own use it too.
#include <windows.h>

#include <objidl.h>

namespace host {

inline FORMATETC formatOf(const wchar_t* name, DWORD tymed, LONG lindex) {
    FORMATETC f{};
    f.cfFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(name));
    f.dwAspect = DVASPECT_CONTENT;
    f.lindex = lindex;
    f.tymed = tymed;
    return f;
}

} // namespace host
