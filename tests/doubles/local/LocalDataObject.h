#pragma once
// A local application's data object, as a drag source or the clipboard hands one out: a file list
// (CF_HDROP) of real paths, or a file group that the application holds itself (a descriptor with the
// contents of each item as a stream or as a storage, as mail and archive programs offer them).
#include <windows.h>

#include <objidl.h>
#include <wrl/client.h>

#include <cstdint>
#include <string>
#include <vector>

namespace local_source {

using Microsoft::WRL::ComPtr;

// A CF_HDROP of these paths, in this order.
ComPtr<IDataObject> fileListObject(const std::vector<std::wstring>& paths);

// One item of a file group.
struct GroupItem {
    std::wstring name; // relative, backslash-separated
    std::string bytes; // the contents; empty for a directory
    bool directory = false;
    bool asStorage = false;  // offered as a compound file holding one stream "contents"
    bool unseekable = false; // a stream whose Seek fails, as some sources' network streams do
};

// The streams with a failing Seek still alive.
int unseekableStreamsAlive();

struct GroupOptions {
    bool alsoFileList = false; // a CF_HDROP of `fileListPaths` beside the group
    std::vector<std::wstring> fileListPaths;
    bool truncateDescriptor = false; // a block that announces more records than it holds
};

ComPtr<IDataObject> fileGroupObject(const std::vector<GroupItem>& items, const GroupOptions& options = {});

// The descriptor bytes that fileGroupObject serves for these items.
std::vector<uint8_t> descriptorFor(const std::vector<GroupItem>& items);

// The bytes a storage item's compound file holds in its stream "contents".
std::string readStorageContents(IStorage* storage);

} // namespace local_source
