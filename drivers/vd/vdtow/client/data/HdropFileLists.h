#pragma once
// A local file list (CF_HDROP) as a file group: the dropped files and every file and directory under the
// dropped directories, a descriptor naming each relative to the directory that held its dropped item,
// and each file opened as a stream.
#include <windows.h>

#include <objidl.h>

#include <cstdint>

#include "client/ComObject.h"
#include "client/data/FileDetail.h"

// The object's file list; when it is not empty, also the descriptor built from it (a malloc block that
// the caller frees). With an empty list `size` and `buffer` are left as they are.
FileList getFilesFromDataObject(IDataObject* object, uint32_t* size, void** buffer);

// The entries of the object's CF_HDROP data, each dropped directory followed by its whole tree.
FileList filesFromHDrop(IDataObject* object);

// The root of a dropped item: the directory that holds it; for an item that is itself a root ("C:\",
// "\\server\share\") also the name of its last component without the drive colon, so that it is never
// nameless in a descriptor.
std::shared_ptr<const FileRoot> fileRootOf(const std::wstring& path);

// Appends the tree under `directory` (depth first, each directory before its contents). Returns 0 or the
// Win32 error that ended the enumeration; throws for a path too long or a directory it cannot open.
uint32_t getFilesRecursive(const std::wstring& directory, FileList& files,
                           const std::shared_ptr<const FileRoot>& root);

// The descriptor of the list, in one malloc block of exactly 4 + 592 x count bytes.
void createFGDFromFileDetails(const FileList& files, uint32_t* size, void** buffer);

// The entry's file as a read-only stream at position 0.
ComPtr<IStream> createStreamFromFileDetail(const FileDetail* entry);
