#pragma once
// Folder links in the test prefix: a directory symbolic link where the platform makes one, else (under
// Wine, whose CreateSymbolicLinkW makes nothing) a symbolic link of the Unix side, which Windows programs
// see as a reparse point with the directory attribute.
#include <string>

namespace host {

// Makes `link` lead to the folder `target`; true once the link is seen as a directory reparse point.
bool makeFolderLink(const std::wstring& link, const std::wstring& target);
// Removes the link itself, never what it leads to; true once it is gone. Under Wine a link whose target
// is gone is not seen at all (neither listed nor found), so links go before what they lead to.
bool removeFolderLink(const std::wstring& link);

// Starts `program` with `arguments` and does not wait for it. Made for the programs of the Unix side that
// make and remove the links under Wine, which starts them without a handle to wait on: the caller watches
// their effect. A Windows program works too; its handles are closed.
bool startUnixProgram(const wchar_t* program, const std::wstring& arguments);

} // namespace host
