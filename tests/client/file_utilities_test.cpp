// The client's shared helpers on the real platform: file status, a real data object's enumeration, global
// memory, system texts, Unix times and the trace texts.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "client/ClientDoubles.h"
#include "client/ClientExceptions.h"
#include "client/data/FileUtilities.h"
#include "client/data/GlobalMemory.h"
#include "support/TraceSink.h"
#include "support/TraceSiteCheck.h"

namespace client_tests {
namespace {

// Calls the helpers with real files, shell data objects and the system's allocators, and uses
// doubles where a failure has to be provoked or target devices are needed. The groups are
// independent of each other. Failure tests compare the exception's code, result and text, while
// trace tests create their TraceSink before the call and search it afterwards, because it can only
// hold what was traced while it existed. Files go to the temporary folder under fixed names, so
// tests delete or overwrite leftovers before relying on them.
std::wstring tempPath(const wchar_t* name) {
    wchar_t folder[MAX_PATH] = {};
    // The folder comes back with a closing backslash, so the name can be appended directly.
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + name;
}

// A null path is the caller's mistake and raises a standard exception, not the
// DataTransferException with code and result that a failed stat gives.
TEST(FileStat, NullPathIsAnInvalidArgument) {
    struct _stat64 status {};
    try {
        fileStat(nullptr, &status);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "fileStat: fileName null.");
    }
}

TEST(FileStat, MissingFileRaises363WithAFailureResult) {
    TraceSink sink;
    const std::wstring path = tempPath(L"vdtow-no-such-file.bin");
    // The result is ignored: whether the file was deleted or never existed, it is missing now, as
    // the test needs.
    DeleteFileW(path.c_str());
    struct _stat64 status {};
    // What the runtime leaves for this stat: the operating system's error, or none (0), which must still
    // come out as a failure.
    _doserrno = 0;
    ASSERT_NE(_wstat64(path.c_str(), &status), 0);
    const unsigned long error = _doserrno;
    // HRESULT_FROM_WIN32(0) would be S_OK, a success, so a missing error has to become E_FAIL.
    // Error 2, for example, becomes 0x80070002.
    const HRESULT expected = error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
    try {
        fileStat(path.c_str(), &status);
        FAIL() << "no exception";
    } catch (const DataTransferException& e) {
        EXPECT_EQ(e.errorCode, 363);
        EXPECT_EQ(e.hr, expected) << "operating-system error " << error;
        EXPECT_TRUE(FAILED(e.hr));
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It stops at the 8 that marks a failure, because the later digits depend on the
        // error found above.
        EXPECT_EQ(std::string(e.what()).rfind("Stat failed. errorCode=363, hr=0x8", 0), 0u) << e.what();
    }
    const auto traced = sink.find(TraceFileId::FileUtilities, 12);
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].str(0), "fileStat");
    EXPECT_EQ(traced[0].wstr(1), path);
}

TEST(FileStat, ExistingFileFillsTheRecord) {
    const std::wstring path = tempPath(L"vdtow-stat.bin");
    // CREATE_ALWAYS empties a file left by an earlier run, so the size is exactly the five bytes
    // written below.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "12345", 5, &written, nullptr);
    // The handle was opened without sharing, so the delete at the end would fail while it was
    // still open.
    CloseHandle(file);
    struct _stat64 status {};
    EXPECT_TRUE(fileStat(path.c_str(), &status));
    EXPECT_EQ(status.st_size, 5);
    DeleteFileW(path.c_str());
}

TEST(FormatEtcsFromDataObject, ReadsTheWholeEnumerationOfARealDataObject) {
    // 30 formats fill exactly one batch; more need further batches.
    for (int count : {0, 1, 3, 29, 30, 31, 61}) {
        // Names the count in a failure message, as all counts run through the same checks.
        SCOPED_TRACE(count);
        // 31 formats need a second batch for a single entry, and 61 need two full batches and one
        // more. The count 0 covers an enumeration that ends at once.
        const auto wanted = registeredFormats(count);
        const auto formats = formatEtcsFromDataObject(shellDataObject(wanted).Get());
        // The sizes have to match before the loop uses one index for both lists.
        ASSERT_EQ(formats.size(), wanted.size());
        for (size_t i = 0; i < formats.size(); ++i) {
            EXPECT_EQ(formats[i].cfFormat, wanted[i]) << i;
            EXPECT_EQ(formats[i].tymed, static_cast<DWORD>(TYMED_HGLOBAL));
        }
    }
}

// Sees the task allocator's allocations and frees while registered.
class TaskMemorySpy final : public ComObject<IMallocSpy> {
public:
    // The spy only watches: COM uses what these hooks return as the real size or pointer, so each
    // passes its argument on unchanged.
    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T size) override { return size; }
    void* STDMETHODCALLTYPE PostAlloc(void* actual) override {
        // A null pointer is a failed allocation, which will never be freed and so must not be
        // counted.
        if (actual != nullptr) ++allocated;
        return actual;
    }
    void* STDMETHODCALLTYPE PreFree(void* request, BOOL spied) override {
        // The flag is set for blocks allocated while the spy was registered. Frees of older blocks
        // are left out, which keeps the two counters comparable.
        if (request != nullptr && spied) ++freed;
        return request;
    }
    void STDMETHODCALLTYPE PostFree(BOOL) override {}
    // The block to resize goes back through the out parameter and the size through the return
    // value. Resizing is not counted, as it is neither a new target device nor the release of one.
    SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T size, void** actual, BOOL) override {
        *actual = request;
        return size;
    }
    void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL) override { return actual; }
    void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) override { return request; }
    SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T size, BOOL) override { return size; }
    void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
    int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
    void STDMETHODCALLTYPE PreHeapMinimize() override {}
    void STDMETHODCALLTYPE PostHeapMinimize() override {}

    int allocated = 0;
    int freed = 0;
};

TEST(FormatEtcsFromDataObject, FreesTheTargetDevices) {
    // 35 formats are more than one batch of 30, so devices from a second batch have to be freed
    // too.
    const auto wanted = registeredFormats(35);
    auto spy = makeComObject<TaskMemorySpy>();
    // Registered before the object exists, so that no allocation made for it is missed.
    ASSERT_EQ(CoRegisterMallocSpy(spy.Get()), S_OK);
    std::vector<FORMATETC> formats;
    {
        // The object dies at the end of this block, so its own use of the allocator is finished
        // before the counters are read.
        auto object = dataObjectWithTargetDevices(wanted);
        formats = formatEtcsFromDataObject(object.Get());
    }
    const int allocated = spy->allocated, freed = spy->freed;
    // Comes before the assertion that could leave the test, or the spy would stay registered for
    // later tests. COM refuses the revoke while blocks allocated under the spy are still in use,
    // so S_OK is a second sign that none leaked.
    EXPECT_EQ(CoRevokeMallocSpy(), S_OK);
    ASSERT_EQ(formats.size(), 35u);
    EXPECT_EQ(allocated, 35) << "one target device per format";
    EXPECT_EQ(freed, allocated) << "every target device handed out is freed";
    for (const FORMATETC& format : formats)
        EXPECT_EQ(format.ptd, nullptr) << "the device was freed, so no pointer to it is handed on";
}

TEST(FormatEtcsFromDataObject, TracesCountAndFormats) {
    TraceSink sink;
    const std::vector<CLIPFORMAT> wanted = {CF_HDROP, CF_UNICODETEXT};
    formatEtcsFromDataObject(shellDataObject(wanted).Get());
    const auto traced = sink.find(TraceFileId::FileUtilities, 13);
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].str(0), "formatEtcsFromDataObject");
    EXPECT_EQ(traced[0].u32(1), 2u);
    // Ids are written in decimal and each is followed by a comma, the last included: CF_HDROP is
    // 15 and CF_UNICODETEXT is 13.
    EXPECT_EQ(traced[0].wstr(2), L"15,13,");
}

TEST(FormatEtcsFromDataObject, NoEnumeratorRaises324) {
    // An enumerator that is refused and a call that leaves a null one must look the same to the
    // caller.
    for (EnumFailure failure : {EnumFailure::Fails, EnumFailure::NullEnumerator}) {
        try {
            formatEtcsFromDataObject(failingDataObject(failure).Get());
            // Records the failure without leaving the test, so the other kind is still tried.
            ADD_FAILURE() << "no exception";
        } catch (const DataTransferException& e) {
            EXPECT_EQ(e.errorCode, 324);
            EXPECT_EQ(e.hr, E_FAIL);
            EXPECT_STREQ(e.what(), "EnumFormatEtc failed. errorCode=324, hr=0x80004005");
        }
    }
}

// Unlike a missing enumerator, an error while reading is no exception: the caller gets an empty
// list, and the trace still appears with the count 0.
TEST(FormatEtcsFromDataObject, AFailingNextGivesNoFormats) {
    TraceSink sink;
    EXPECT_TRUE(formatEtcsFromDataObject(failingDataObject(EnumFailure::NextFails).Get()).empty());
    const auto traced = sink.find(TraceFileId::FileUtilities, 13);
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].u32(1), 0u);
}

TEST(CopyToHGlobal, CopiesEveryByteIntoANewBlock) {
    const struct {
        size_t size;
        UINT flags;
    } rows[] = {
        {0, GMEM_MOVEABLE},   {0, GMEM_FIXED},   {1, GMEM_MOVEABLE},
        {596, GMEM_MOVEABLE}, {596, GMEM_FIXED}, {16u << 20, GMEM_MOVEABLE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.size << " bytes, flags " << row.flags);
        std::string bytes(row.size, '\0');
        // Gives 3, 10, 17 and so on, cut to one byte. As 7 is odd, the pattern repeats only after
        // 256 bytes, so shifted or missing bytes show up in the comparison.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7 + 3);
        // Starts with a value that is not null, so the check below cannot pass on a handle that
        // was never written.
        HGLOBAL memory = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(1));
        ASSERT_EQ(copyToHGlobal(bytes.data(), bytes.size(), row.flags, &memory), S_OK);
        ASSERT_NE(memory, nullptr);
        // Declared before the lock and therefore destroyed after it, so the block is unlocked
        // before its owner lets go of it.
        GlobalMemoryOwner owner(memory);
        // A movable block of no bytes cannot be locked to a usable address, and there is nothing
        // to compare.
        if (row.size == 0) continue;
        ScopedGlobalLock lock(memory);
        ASSERT_NE(lock.data(), nullptr);
        // The system may round a block up, so it can be larger than what was asked for.
        ASSERT_GE(lock.size(), row.size);
        EXPECT_EQ(std::memcmp(lock.data(), bytes.data(), row.size), 0);
    }
}

TEST(CopyToHGlobal, AllocationFailureIsOutOfMemoryWithoutAHandle) {
    const char byte = 1;
    HGLOBAL memory = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(1));
    // No process can get half the address range in one block, so the allocation fails before the
    // copy. That order matters, as the source is a single byte.
    EXPECT_EQ(copyToHGlobal(&byte, SIZE_MAX / 2, GMEM_MOVEABLE, &memory), E_OUTOFMEMORY);
    EXPECT_EQ(memory, nullptr);
}

TEST(CopyToHGlobal, MissingArgumentsAreRefusedWithoutABlock) {
    const char byte = 1;
    // A missing place for the result gives E_POINTER, while a missing source with a length gives
    // E_INVALIDARG.
    EXPECT_EQ(copyToHGlobal(&byte, 1, GMEM_MOVEABLE, nullptr), E_POINTER);
    HGLOBAL memory = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(1));
    EXPECT_EQ(copyToHGlobal(nullptr, 4, GMEM_MOVEABLE, &memory), E_INVALIDARG);
    // The handle is reset on failure as well, so a caller never keeps the old value and frees it
    // by mistake.
    EXPECT_EQ(memory, nullptr);
    // No bytes to copy: a block of no bytes, as for any empty buffer.
    EXPECT_EQ(copyToHGlobal(nullptr, 0, GMEM_MOVEABLE, &memory), S_OK);
    EXPECT_NE(memory, nullptr);
    GlobalMemoryOwner owner(memory);
}

TEST(ErrorMessage, SystemTextOrNothing) {
    const std::wstring known = errorMessage(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(known.empty());
    // The string has to end with the text; a terminator counted into its length would be found
    // here.
    EXPECT_EQ(known.find(L'\0'), std::wstring::npos);
    wchar_t asItComes[256] = {};
    // The expected text is fetched from the system itself, so the test holds in every display
    // language. No insert values are supplied, so placeholders have to be left as they are.
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_FILE_NOT_FOUND,
                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), asItComes, 256, nullptr);
    EXPECT_EQ(known, asItComes) << "the system's text untouched, a closing line break included";
    EXPECT_EQ(errorMessage(0x2FFFFFFF), L"") << "an unknown code has no text";
}

TEST(UnixTimeToFileTime, SecondsSince1970) {
    // Joins the two 32-bit halves into one number so that times can be compared and calculated
    // with.
    auto value = [](int32_t seconds) {
        FILETIME time{};
        unixTimeToFileTime(seconds, &time);
        return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    // A FILETIME counts steps of 100 nanoseconds from 1601; this is its value at the start of
    // 1970. One second is 10,000,000 steps.
    const uint64_t epoch = 116444736000000000ull;
    EXPECT_EQ(value(0), epoch);
    EXPECT_EQ(value(1), epoch + 10000000ull);
    EXPECT_EQ(value(-1), epoch - 10000000ull);
    EXPECT_EQ(value(INT32_MAX), epoch + 10000000ull * INT32_MAX);
    // The amount is written as an unsigned 64-bit number, because 2147483648 does not fit a signed
    // 32-bit one. Both ends of the range need the multiplication done in 64 bits.
    EXPECT_EQ(value(INT32_MIN), epoch - 10000000ull * 2147483648ull);
    // The platform agrees on a known date: 2000-01-01 00:00 UTC.
    SYSTEMTIME date{2000, 1, 6, 1, 0, 0, 0, 0};
    FILETIME expected{};
    // The conversion ignores the day of the week in the structure.
    ASSERT_TRUE(SystemTimeToFileTime(&date, &expected));
    FILETIME converted{};
    // From 1970 to 2000 there are 30 * 365 + 7 leap days = 10957 days, and 10957 * 86400 =
    // 946684800 seconds.
    unixTimeToFileTime(946684800, &converted);
    EXPECT_EQ(converted.dwLowDateTime, expected.dwLowDateTime);
    EXPECT_EQ(converted.dwHighDateTime, expected.dwHighDateTime);
}

TEST(ToString, TraceTexts) {
    FILEDESCRIPTORW descriptor{};
    // High part 1 and low part 5 make 4294967296 + 5 = 4294967301, a size that comes out as 5 if
    // the high part is lost.
    descriptor.nFileSizeHigh = 1;
    descriptor.nFileSizeLow = 5;
    FILEGROUPDESCRIPTORW group{};
    group.cItems = 2;
    wchar_t name[] = L"a.txt";
    STATSTG stat{};
    stat.pwcsName = name;
    stat.cbSize.QuadPart = 4294967301ull;
    stat.type = STGTY_STREAM;
    // All zero, so its name is null and has to be printed as a word instead of being read.
    STATSTG unnamed{};
    FILEDESCRIPTORW huge{};
    // With all 64 bits set, the text shows whether the size is treated as signed, giving -1, or
    // unsigned.
    huge.nFileSizeHigh = 0xFFFFFFFF;
    huge.nFileSizeLow = 0xFFFFFFFF;
    FILEGROUPDESCRIPTORW many{};
    many.cItems = 0xFFFFFFFF;
    STATSTG largest{};
    largest.cbSize.QuadPart = ~0ull;
    largest.type = 0xFFFFFFFF;
    FORMATETC hdrop{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    FORMATETC text{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};

    // Each row's text is produced while the table is built, and the loop only compares. Null
    // pointers are accepted in all three structure overloads, but the group descriptor answers
    // "null." where the other two answer an empty text. An id of 0xFFFFFFFF prints as -1 yet sorts
    // last in a set, as the ids are compared unsigned.
    const struct {
        std::wstring actual;
        const wchar_t* expected;
    } rows[] = {
        {toString(std::vector<uint32_t>{15, 53250, 53251}), L"15,53250,53251,"},
        {toString(std::vector<uint32_t>{53251, 15}), L"53251,15,"},
        {toString(std::vector<uint32_t>{0xFFFFFFFF}), L"-1,"},
        {toString(std::vector<uint32_t>{}), L""},
        {toString(std::set<uint32_t>{53251, 15, 53250}), L"15,53250,53251,"},
        {toString(std::set<uint32_t>{}), L""},
        {toString(std::set<uint32_t>{0xFFFFFFFF, 15}), L"15,-1,"}, // in the order of the ids
        {toString(std::vector<FORMATETC>{hdrop, text}), L"15,13,"},
        {toString(std::vector<FORMATETC>{}), L""},
        {toString(&descriptor), L"Print fd: fileSize=4294967301."},
        {toString(static_cast<const FILEDESCRIPTORW*>(nullptr)), L""},
        {toString(&group), L"Print fgd: cItems=2 "},
        {toString(static_cast<const FILEGROUPDESCRIPTORW*>(nullptr)), L"null."},
        {toString(&stat), L"Print stat: pwcsName=a.txt, size=4294967301, type=2."},
        {toString(&unnamed), L"Print stat: pwcsName=null, size=0, type=0."},
        {toString(static_cast<const STATSTG*>(nullptr)), L""},
        // The size of a descriptor is signed; the item count, the stream size and the type are not.
        {toString(&huge), L"Print fd: fileSize=-1."},
        {toString(&many), L"Print fgd: cItems=4294967295 "},
        {toString(&largest), L"Print stat: pwcsName=null, size=18446744073709551615, type=4294967295."},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.actual, row.expected);
}

TEST(FileUtilitiesTraces, EachSiteHasItsFlagLevelAndName) {
    // The first action captures this path by reference, so it has to outlive the table of sites.
    const std::wstring missing = tempPath(L"vdtow-no-such-file.bin");
    DeleteFileW(missing.c_str());
    const TraceSite sites[] = {
        {"stat failed", TraceFileId::FileUtilities, 12, KVT_ERROR, 9, "fileStat", 2,
         [&] {
             struct _stat64 status {};
             // The expected exception is caught inside the action, so it does not break off the
             // check of the trace.
             EXPECT_THROW(fileStat(missing.c_str(), &status), DataTransferException);
         }},
        {"formats enumerated", TraceFileId::FileUtilities, 13, KVT_INFO, 9, "formatEtcsFromDataObject", 3,
         [] { formatEtcsFromDataObject(shellDataObject({CF_HDROP}).Get()); }},
    };
    for (const TraceSite& site : sites)
        expectTraceSite(site);
}

} // namespace
} // namespace client_tests
