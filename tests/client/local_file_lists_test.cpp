// Local file lists of real trees, and the file group descriptors built from them.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/ClientExceptions.h"
#include "client/ConfigClient.h"
#include "client/LocalTree.h"
#include "client/data/HdropFileLists.h"
#include "doubles/local/LocalDataObject.h"
#include "support/ImportPatch.h"

namespace client_tests {
namespace {

using local_source::fileListObject;

// Holds the out-parameters of one getFilesFromDataObject call and frees the buffer with std::free.
// Both members start empty, so a call that throws or writes nothing leaves nothing to release. Use
// one per call and do not copy it, since each copy would free the same buffer.
struct Descriptor {
    uint32_t size = 0;
    void* buffer = nullptr;
    ~Descriptor() { std::free(buffer); }
    const FILEGROUPDESCRIPTORW* group() const { return static_cast<const FILEGROUPDESCRIPTORW*>(buffer); }
    // fgd is declared with one element but the items follow each other in the buffer, so the index
    // must stay below cItems; nothing here checks it.
    const FILEDESCRIPTORW& item(uint32_t i) const { return group()->fgd[i]; }
    // Two items of the same name collapse into one entry, so comparing the map's size with the
    // expected count also detects duplicates. The map iterates in name order, whatever order the
    // walk produced.
    std::map<std::wstring, uint32_t> indexByName() const {
        std::map<std::wstring, uint32_t> names;
        for (uint32_t i = 0; i < group()->cItems; ++i)
            names[item(i).cFileName] = i;
        return names;
    }
};

uint64_t sizeOf(const FILEDESCRIPTORW& d) {
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. For 5 GiB + 7 the halves are 1 and 0x40000007.
    return (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

// The thrown exception's code and HRESULT, or {0, S_OK} when nothing was thrown.
template <class Body> std::pair<int32_t, HRESULT> failureOf(Body body) {
    // Only DataTransferException becomes a pair; an exception of another type passes through and
    // fails the test that ran the body.
    try {
        body();
    } catch (const DataTransferException& e) {
        return {e.errorCode, e.hr};
    }
    return {0, S_OK};
}

class LocalFileListsTest : public ::testing::Test {
protected:
    // The configuration is a shared instance that outlives a test, so the formats are set again
    // before each one: 15 is CF_HDROP, the file list these tests read.
    void SetUp() override { ConfigClient::GetInstance()->setSupportedFormats({15, 0xD002, 0xD003}); }
};

TEST_F(LocalFileListsTest, ATreeBecomesOneEntryPerItemNamedRelativeToTheDroppedItemsFolder) {
    LocalTree tree;
    tree.folder(L"drop a");
    tree.file(L"drop a\\x.txt", "xyz");
    tree.file(L"drop a\\empty.txt", "");
    tree.folder(L"drop a\\sub dir");
    // The name mixes accented and Chinese characters to show that wide names survive unchanged,
    // and 70000 bytes is more than a 16-bit size could hold.
    tree.file(L"drop a\\sub dir\\y \u00e9\u00df\u4e2d.txt", std::string(70000, 'y'));
    tree.folder(L"drop a\\sub dir\\deeper");
    tree.file(L"drop a\\sub dir\\deeper\\z", "z");
    tree.folder(L"drop a\\empty folder");
    tree.file(L"top.bin", "12345");

    Descriptor d;
    // The temporary data object lives until the end of this statement, so the list and the buffer
    // are read below after this reference to it is gone.
    const FileList files = getFilesFromDataObject(
        fileListObject({tree.path(L"drop a"), tree.path(L"top.bin")}).Get(), &d.size, &d.buffer);

    ASSERT_EQ(files.size(), 9u);
    ASSERT_NE(d.buffer, nullptr);
    // A descriptor is a 4-byte count followed by 592 bytes per item: 9 * 592 + 4 = 5332.
    EXPECT_EQ(d.size, 9u * 592 + 4);
    EXPECT_EQ(d.group()->cItems, 9u);
    const std::map<std::wstring, uint64_t> expected = {
        {L"drop a", 0},
        {L"drop a\\x.txt", 3},
        {L"drop a\\empty.txt", 0},
        {L"drop a\\sub dir", 0},
        {L"drop a\\sub dir\\y \u00e9\u00df\u4e2d.txt", 70000},
        {L"drop a\\sub dir\\deeper", 0},
        {L"drop a\\sub dir\\deeper\\z", 1},
        {L"drop a\\empty folder", 0},
        {L"top.bin", 5},
    };
    const auto names = d.indexByName();
    ASSERT_EQ(names.size(), expected.size());
    for (const auto& [name, size] : expected) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        ASSERT_EQ(names.count(name), 1u);
        const uint32_t i = names.at(name);
        const FILEDESCRIPTORW& item = d.item(i);
        // FD_UNICODE with FD_FILESIZE, FD_WRITESTIME and FD_ATTRIBUTES. The creation and access
        // times are not announced, which is why both must be zero below.
        EXPECT_EQ(item.dwFlags, 0x80000064u);
        EXPECT_EQ(sizeOf(item), size);
        // Folders are recognised by the endings of their names, which works only while no file in
        // this tree ends in one of them. Keep that in mind when adding entries.
        const bool isFolder = name == L"drop a" || name.ends_with(L"dir") || name.ends_with(L"deeper") ||
                              name.ends_with(L"folder");
        EXPECT_EQ((item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, isFolder);
        EXPECT_EQ(item.ftCreationTime.dwLowDateTime | item.ftCreationTime.dwHighDateTime, 0u);
        EXPECT_EQ(item.ftLastAccessTime.dwLowDateTime | item.ftLastAccessTime.dwHighDateTime, 0u);
        // Entry i of the list is item i of the descriptor.
        EXPECT_EQ(files[i].path, tree.root() + L"\\" + name);
        // Each folder comes before what it holds.
        const size_t slash = name.find_last_of(L'\\');
        // The two dropped items have no backslash in their names and so no parent to look for. For
        // "drop a\sub dir\deeper\z" the parent is "drop a\sub dir\deeper", whose index must be
        // lower, so that a receiver creating items in order has the folder first.
        if (slash != std::wstring::npos) {
            EXPECT_LT(names.at(name.substr(0, slash)), i);
        }
    }
}

TEST_F(LocalFileListsTest, SizesAndTimesAreWhole) {
    LocalTree tree;
    tree.folder(L"big");
    // Just above 5 GiB, so that the size needs both halves: high 1, low 1073741831. A size cut to
    // 32 bits would lose 4 GiB.
    const uint64_t size = (5ull << 30) + 7;
    tree.sparseFile(L"big\\sparse.bin", size, 16);
    tree.sparseFile(L"top sparse.bin", size, 16);
    Descriptor d;
    const FileList files = getFilesFromDataObject(
        fileListObject({tree.path(L"big"), tree.path(L"top sparse.bin")}).Get(), &d.size, &d.buffer);
    ASSERT_EQ(files.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const FILEDESCRIPTORW& item = d.item(i);
        WIN32_FILE_ATTRIBUTE_DATA data{};
        // The expected values are read from disk through the path in the list, so the loop also
        // shows that entry i and item i describe the same file.
        ASSERT_TRUE(GetFileAttributesExW(files[i].path.c_str(), GetFileExInfoStandard, &data));
        EXPECT_EQ(item.nFileSizeHigh, data.nFileSizeHigh) << i;
        EXPECT_EQ(item.nFileSizeLow, data.nFileSizeLow) << i;
        // A dropped item carries the stat's whole seconds, an item found under it the file system's
        // full time; both as all 64 bits of the FILETIME.
        const uint64_t full = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                              data.ftLastWriteTime.dwLowDateTime;
        const bool dropped =
            files[i].path == tree.path(L"big") || files[i].path == tree.path(L"top sparse.bin");
        // FILETIME counts 100 ns ticks and 116444736000000000 is 1970 on that scale. The remainder
        // is the part below a second: 25000001 ticks after 1970 leave 5000001, which is taken off
        // to give exactly 2 seconds.
        const uint64_t expected = dropped ? full - (full - 116444736000000000ull) % 10000000ull : full;
        const uint64_t sent = (static_cast<uint64_t>(item.ftLastWriteTime.dwHighDateTime) << 32) |
                              item.ftLastWriteTime.dwLowDateTime;
        EXPECT_EQ(sent, expected) << i;
    }
    const auto names = d.indexByName();
    // The loop compared against what the disk reports; these lines compare against the size the
    // test asked for, so a sparse file created too small would show here.
    EXPECT_EQ(sizeOf(d.item(names.at(L"big\\sparse.bin"))), size);
    EXPECT_EQ(sizeOf(d.item(names.at(L"top sparse.bin"))), size);
    EXPECT_EQ(d.item(names.at(L"top sparse.bin")).nFileSizeHigh, 1u);
}

// Times after 2038 do not fit 32-bit seconds since 1970; each item keeps its own through the descriptor,
// a dropped item in the stat's whole seconds, an item found under it in full.
TEST_F(LocalFileListsTest, TimesPast2038AreKept) {
    constexpr uint64_t TicksPerSecond = 10000000;
    constexpr uint64_t UnixEpoch = 116444736000000000;
    struct Case {
        const wchar_t* name;
        uint64_t secondsSince1970;
        bool dropped;
    };
    // A folder must stand before its contents, because the times are set in reverse order. The
    // values break different widths: 4102444800 overflows signed 32-bit seconds but fits unsigned
    // ones, while 13569465600 fits neither.
    const Case cases[] = {
        {L"late dir", 4102444800, true},             // 2100-01-01
        {L"late dir\\inner.txt", 2147483648, false}, // one second past the 32-bit end
        {L"late dir\\deep", 13569465600, false},     // 2400-01-01
        {L"late.txt", 2147483648 + 86400, true},
    };
    constexpr uint64_t fraction = 1234567; // below a second, kept only by the walk
    LocalTree tree;
    tree.folder(L"late dir");
    tree.file(L"late dir\\inner.txt", "in");
    tree.folder(L"late dir\\deep");
    tree.file(L"late.txt", "late");
    // Children first: a change inside a folder moves the folder's own time.
    for (auto c = std::rbegin(cases); c != std::rend(cases); ++c)
        tree.setLastWriteTime(c->name, UnixEpoch + c->secondsSince1970 * TicksPerSecond + fraction);
    Descriptor d;
    const FileList files = getFilesFromDataObject(
        fileListObject({tree.path(L"late dir"), tree.path(L"late.txt")}).Get(), &d.size, &d.buffer);
    ASSERT_EQ(files.size(), 4u);
    const auto names = d.indexByName();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.name).c_str());
        ASSERT_EQ(names.count(c.name), 1u);
        const FILETIME& sent = d.item(names.at(c.name)).ftLastWriteTime;
        const uint64_t ticks = (static_cast<uint64_t>(sent.dwHighDateTime) << 32) | sent.dwLowDateTime;
        // For inner.txt this is 116444736000000000 + 21474836480000000 + 1234567 =
        // 137919572481234567; a dropped item lacks the last term.
        EXPECT_EQ(ticks, UnixEpoch + c.secondsSince1970 * TicksPerSecond + (c.dropped ? 0 : fraction));
    }
}

TEST_F(LocalFileListsTest, AnEmptyListHasNoDescriptorAndAnEmptyFolderOnlyItsOwnEntry) {
    // Plain variables instead of a Descriptor: the buffer starts as a non-null marker pointing at
    // the stack, which a Descriptor would pass to std::free. Both markers must come back
    // untouched, so a caller cannot rely on the call to clear its outputs.
    uint32_t size = 77;
    void* buffer = &size;
    EXPECT_TRUE(getFilesFromDataObject(fileListObject({}).Get(), &size, &buffer).empty());
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(buffer, &size);

    LocalTree tree;
    tree.folder(L"nothing here");
    Descriptor d;
    const FileList files =
        getFilesFromDataObject(fileListObject({tree.path(L"nothing here")}).Get(), &d.size, &d.buffer);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(d.size, 596u);
    EXPECT_STREQ(d.item(0).cFileName, L"nothing here");
    EXPECT_NE(d.item(0).dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(sizeOf(d.item(0)), 0u);
}

// This program's searches report the folders of one name as reparse points of one tag, and every other
// entry as it is, for the walk to decide by the tag it was given: Wine makes no reparse point but its
// Unix links, which it reports with tag 0.
class ReparsePointReport {
public:
    // The patches are built before the body sets the shared state, and the replacements use
    // current_ unchecked. So no search may run during construction or after destruction, and only
    // one report may exist at a time.
    ReparsePointReport(const wchar_t* name, uint32_t tag)
        : first_(GetModuleHandleW(nullptr), "KERNEL32.dll", "FindFirstFileExW",
                 reinterpret_cast<const void*>(&findFirst)),
          next_(GetModuleHandleW(nullptr), "KERNEL32.dll", "FindNextFileW",
                reinterpret_cast<const void*>(&findNext)) {
        name_ = name;
        tag_ = tag;
        current_ = this;
    }
    ~ReparsePointReport() { current_ = nullptr; }
    ReparsePointReport(const ReparsePointReport&) = delete;
    ReparsePointReport& operator=(const ReparsePointReport&) = delete;
    // Both imports have to be patched, since a folder's entries come from the first call and from
    // the following ones alike. Without this check a failed patch would let the test run on
    // unaltered entries.
    bool active() const { return first_.active() && next_.active(); }

private:
    static void report(WIN32_FIND_DATAW* data) {
        // cFileName is the bare name and not a path, so a folder of this name matches at any
        // depth; a file of the same name is left alone.
        if ((data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            std::wcscmp(data->cFileName, name_) != 0)
            return;
        // The tag in dwReserved0 has a meaning only together with this attribute, so the two are
        // set as a pair.
        data->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        data->dwReserved0 = tag_;
    }
    static HANDLE WINAPI findFirst(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data,
                                   FINDEX_SEARCH_OPS search, LPVOID filter, DWORD flags) {
        // Calling FindFirstFileExW by name here would go through the patched import and come
        // straight back into this function, so the saved original is called.
        const HANDLE found = current_->first_.original<decltype(&FindFirstFileExW)>()(pattern, level, data,
                                                                                      search, filter, flags);
        if (found != INVALID_HANDLE_VALUE) report(static_cast<WIN32_FIND_DATAW*>(data));
        return found;
    }
    static BOOL WINAPI findNext(HANDLE search, LPWIN32_FIND_DATAW data) {
        const BOOL found = current_->next_.original<decltype(&FindNextFileW)>()(search, data);
        // At the end of the search the data is not filled in and is left alone. report calls
        // nothing that sets the last error, so the caller still finds ERROR_NO_MORE_FILES there.
        if (found) report(data);
        return found;
    }
    // The replacements are plain functions without an object, so what they need is held in
    // statics.
    static inline const wchar_t* name_ = nullptr;
    static inline uint32_t tag_ = 0;
    static inline ReparsePointReport* current_ = nullptr;
    ImportPatch first_;
    ImportPatch next_;
};

// A synced folder arrives whole: a cloud file's placeholder folder is walked like any folder, while a
// junction inside a dropped folder stays an empty folder.
TEST_F(LocalFileListsTest, AReparsePointFolderIsWalkedUnlessItIsALink) {
    const struct {
        const char* what;
        uint32_t tag;
        bool walked;
    } cases[] = {{"a cloud file's placeholder", IO_REPARSE_TAG_CLOUD, true},
                 {"a junction", IO_REPARSE_TAG_MOUNT_POINT, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LocalTree tree;
        tree.folder(L"synced");
        tree.folder(L"synced\\placeholder");
        tree.file(L"synced\\placeholder\\inside.txt", "inside");
        std::vector<std::wstring> names;
        {
            // The inner block confines the altered reports to the walk: they end before the tree,
            // declared outside, is destroyed. Only the copied names leave the block.
            ReparsePointReport report(L"placeholder", c.tag);
            ASSERT_TRUE(report.active());
            Descriptor d;
            getFilesFromDataObject(fileListObject({tree.path(L"synced")}).Get(), &d.size, &d.buffer);
            ASSERT_NE(d.buffer, nullptr);
            for (const auto& [name, i] : d.indexByName()) {
                names.push_back(name);
                // The server sees the folder as the search reported it.
                if (name == L"synced\\placeholder") {
                    EXPECT_EQ(d.item(i).dwFileAttributes &
                                  (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
                              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
                }
            }
        }
        // Written in name order to match the map's iteration. The link keeps its own entry in both
        // cases; only what lies inside it depends on the tag.
        std::vector<std::wstring> expected = {L"synced", L"synced\\placeholder"};
        if (c.walked) expected.push_back(L"synced\\placeholder\\inside.txt");
        EXPECT_EQ(names, expected);
    }
}

TEST_F(LocalFileListsTest, APathThatDoesNotFitTheDescriptorFailsInsteadOfBeingCut) {
    LocalTree tree;
    tree.folder(L"d");
    // The limit applies to the whole path, not to the shorter name relative to the dropped folder.
    // With a prefix of 40 characters, 219 letters make 259, which with the terminator fills the
    // 260 characters of cFileName.
    const size_t prefix = tree.path(L"d\\").size();
    // Inside a dropped folder: 259 characters fit, 260 do not.
    tree.file(L"d\\" + std::wstring(259 - prefix, L'a'), "a");
    EXPECT_EQ(filesFromHDrop(fileListObject({tree.path(L"d")}).Get()).size(), 2u);
    // The fitting file stays beside it, so a single path that is too long fails the whole list
    // instead of being skipped.
    tree.file(L"d\\" + std::wstring(260 - prefix, L'b'), "b");
    EXPECT_EQ(failureOf([&] { filesFromHDrop(fileListObject({tree.path(L"d")}).Get()); }),
              std::make_pair(342, static_cast<HRESULT>(0x80010135)));
    // A dropped item itself.
    LocalTree other;
    // This path reaches 260 characters without any walk, which checks the limit for dropped items
    // separately. A second tree keeps the overlong file above out of it.
    const std::wstring longName = std::wstring(260 - other.path(L"").size(), L'c');
    other.file(longName, "c");
    EXPECT_EQ(failureOf([&] { filesFromHDrop(fileListObject({other.path(longName)}).Get()); }).first, 342);
}

TEST_F(LocalFileListsTest, AMissingItemOrFileFailsWithItsCode) {
    LocalTree tree;
    const auto missing = failureOf([&] { filesFromHDrop(fileListObject({tree.path(L"gone.txt")}).Get()); });
    EXPECT_EQ(missing.first, 363);
    EXPECT_TRUE(FAILED(missing.second));

    // Stands for a file that vanished between listing and opening: the entry is built by hand, and
    // opening it fails with a different code than listing a missing item does.
    FileDetail entry;
    entry.path = tree.path(L"gone.txt");
    EXPECT_EQ(failureOf([&] { createStreamFromFileDetail(&entry); }).first, 343);
    EXPECT_EQ(failureOf([&] { filesFromHDrop(nullptr); }), std::make_pair(310, E_INVALIDARG));
}

TEST_F(LocalFileListsTest, AFileOpensAsAStreamAtItsStart) {
    LocalTree tree;
    tree.file(L"f.txt", "contents");
    const FileList files = filesFromHDrop(fileListObject({tree.path(L"f.txt")}).Get());
    ASSERT_EQ(files.size(), 1u);
    // Declared after the tree and therefore released before it, so the file is no longer held open
    // by this stream when the tree is destroyed.
    ComPtr<IStream> stream = createStreamFromFileDetail(&files[0]);
    char bytes[16] = {};
    ULONG read = 0;
    // Sixteen bytes are asked for and eight exist, so the read ends short with S_FALSE. Getting
    // all eight shows that the stream began at offset 0.
    ASSERT_EQ(stream->Read(bytes, sizeof bytes, &read), S_FALSE);
    EXPECT_EQ(std::string(bytes, read), "contents");
}

TEST_F(LocalFileListsTest, ADroppedRootIsNamedByItsDriveOrShare) {
    struct Case {
        const wchar_t* path;
        const wchar_t* directory;
        const wchar_t* name;
    };
    // An ordinary item gets its parent folder, with the trailing backslash, and an empty name. A
    // root has nothing after its last backslash to be named by, so the drive letter or the share
    // stands in; a bare name has no directory at all.
    const Case cases[] = {
        {L"C:\\a\\b.txt", L"C:\\a\\", L""},
        {L"C:\\a\\d", L"C:\\a\\", L""},
        {L"C:\\", L"C:\\", L"C"},
        {L"\\\\server\\share\\", L"\\\\server\\share\\", L"share"},
        {L"b.txt", L"", L""},
    };
    for (const Case& c : cases) {
        const auto root = fileRootOf(c.path);
        EXPECT_EQ(root->directory, c.directory) << std::string(c.path, c.path + wcslen(c.path));
        EXPECT_EQ(root->name, c.name);
    }
}

TEST_F(LocalFileListsTest, TheNameOfAnEntryIsItsPathBelowItsRoot) {
    struct Case {
        const wchar_t* path;
        const wchar_t* directory;
        const wchar_t* rootName;
        const wchar_t* name;
    };
    // The root's directory is cut off the front of the path and the root's name, if there is one,
    // is put before the rest: "C:\x\y" leaves "x\y" and becomes "C\x\y", while "C:\" leaves
    // nothing and becomes just "C".
    const Case cases[] = {
        {L"C:\\a\\b.txt", L"C:\\a\\", L"", L"b.txt"},
        {L"C:\\a\\d\\s\\y.txt", L"C:\\a\\", L"", L"d\\s\\y.txt"},
        {L"C:\\", L"C:\\", L"C", L"C"},
        {L"C:\\x\\y", L"C:\\", L"C", L"C\\x\\y"},
    };
    for (const Case& c : cases) {
        FileDetail entry;
        entry.path = c.path;
        entry.root = std::make_shared<FileRoot>(FileRoot{c.directory, c.rootName});
        std::wstring scratch;
        // The result is copied into a string while scratch and the entry are still alive, so it
        // does not matter whether it refers to either of them.
        EXPECT_EQ(std::wstring(descriptorName(entry, scratch)), c.name);
    }
}

} // namespace
} // namespace client_tests
