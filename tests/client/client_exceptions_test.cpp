// The client's exceptions: the composed text of each raising site, the class that decides which handler
// catches it, and copies that keep all three fields.
#include <gtest/gtest.h>

#include <string>

#include "client/ClientExceptions.h"
#include "client/HResult.h"

namespace client_tests {
namespace {

// Selects the exception class that raise throws for a site.
enum class Kind { Dnd, DataTransfer, Clipboard };

// One row of the table: the three constructor arguments, the class to build from them, and the
// full text that must come out.
struct Site {
    Kind kind;
    int32_t errorCode;
    HRESULT hr;
    const char* text;
    // The text, a space, the code in signed decimal and the result in hex: "Reader null." with 102
    // and E_FAIL gives "Reader null. errorCode=102, hr=0x80004005".
    const char* expected;
};

// Sites whose HRESULT is fixed, as each raises it; the others carry the failing call's result, which the
// last rows stand for.
const Site kSites[] = {
    {Kind::DataTransfer, 102, E_FAIL, "Reader null.", "Reader null. errorCode=102, hr=0x80004005"},
    {Kind::Clipboard, 102, E_FAIL, "createStreamFromFileDetail returned nullptr.",
     "createStreamFromFileDetail returned nullptr. errorCode=102, hr=0x80004005"},
    {Kind::Dnd, 202, E_FAIL, "DropSourceProxy null or type error.",
     "DropSourceProxy null or type error. errorCode=202, hr=0x80004005"},
    {Kind::Dnd, 203, E_FAIL, "Proxy window null.", "Proxy window null. errorCode=203, hr=0x80004005"},
    {Kind::Dnd, 212, E_FAIL, "Drop target proxy null or type error.",
     "Drop target proxy null or type error. errorCode=212, hr=0x80004005"},
    {Kind::Dnd, 221, E_FAIL, "DataObject null.", "DataObject null. errorCode=221, hr=0x80004005"},
    {Kind::DataTransfer, 221, E_FAIL, "DataObjectReaderBase failed to create.",
     "DataObjectReaderBase failed to create. errorCode=221, hr=0x80004005"},
    {Kind::Dnd, 222, E_FAIL, "Cannot initiateDrag. Source DataObject null.",
     "Cannot initiateDrag. Source DataObject null. errorCode=222, hr=0x80004005"},
    {Kind::Dnd, 223, E_FAIL, "Source data object null.",
     "Source data object null. errorCode=223, hr=0x80004005"},
    {Kind::DataTransfer, 227, E_FAIL, "DataObjectReaderBase failed to create. Marshall failed.",
     "DataObjectReaderBase failed to create. Marshall failed. errorCode=227, hr=0x80004005"},
    {Kind::Dnd, 231, E_FAIL, "reader not found", "reader not found errorCode=231, hr=0x80004005"},
    {Kind::Dnd, 242, E_FAIL, "Revoke msg only supports seamless window.",
     "Revoke msg only supports seamless window. errorCode=242, hr=0x80004005"},
    {Kind::DataTransfer, 310, E_INVALIDARG, "DataObject null.",
     "DataObject null. errorCode=310, hr=0x80070057"},
    {Kind::DataTransfer, 312, E_FAIL, "HDrop not supported.",
     "HDrop not supported. errorCode=312, hr=0x80004005"},
    {Kind::DataTransfer, 318, static_cast<HRESULT>(0x80070216), "read fgd: cItems too big.",
     "read fgd: cItems too big. errorCode=318, hr=0x80070216"},
    {Kind::Dnd, 318, E_INVALIDARG, "Index out of bound", "Index out of bound errorCode=318, hr=0x80070057"},
    {Kind::DataTransfer, 324, E_FAIL, "EnumFormatEtc failed.",
     "EnumFormatEtc failed. errorCode=324, hr=0x80004005"},
    {Kind::DataTransfer, 342, static_cast<HRESULT>(0x80010135), "Path too long.",
     "Path too long. errorCode=342, hr=0x80010135"},
    {Kind::Dnd, 371, E_FAIL, "GetFileContents failed", "GetFileContents failed errorCode=371, hr=0x80004005"},
    // Results of failing calls: letters print in lowercase, a zero result without the prefix.
    {Kind::DataTransfer, 311, E_OUTOFMEMORY, "GetData for fgd failed.",
     "GetData for fgd failed. errorCode=311, hr=0x8007000e"},
    {Kind::DataTransfer, 363, S_OK, "Stat failed.", "Stat failed. errorCode=363, hr=0"},
    {Kind::Dnd, -5, E_FAIL, "negative", "negative errorCode=-5, hr=0x80004005"},
};

// Raises the site's exception and reports which handlers caught it.
struct Caught {
    // Set when the handler of DataTransferExceptionBase took the exception.
    bool byBase = false;
    // Set only when the exception passed that handler and reached the one of std::exception.
    bool byStd = false;
    std::string text;
    // Filled only by the base handler; a std::exception has no such fields, so both stay 0 on the
    // other path.
    int32_t errorCode = 0;
    HRESULT hr = 0;
};

// Builds the class named by the caller; the three classes share this constructor signature, so one
// template serves them.
template <class E> [[noreturn]] void raise(const Site& site) {
    throw E(site.text, site.errorCode, site.hr);
}

[[noreturn]] void raise(const Site& site) {
    // The cases need no break, since the template they call never returns.
    switch (site.kind) {
    case Kind::Dnd:
        raise<DndException>(site);
    case Kind::DataTransfer:
        raise<DataTransferException>(site);
    case Kind::Clipboard:
        raise<ClipboardException>(site);
    }
    // Reached only by a value outside the three kinds; without it, control could run off the end
    // of a [[noreturn]] function.
    throw std::logic_error("unknown kind");
}

Caught catchOf(const Site& site) {
    Caught caught;
    try {
        // Nested on purpose: the inner handler sees the exception first, and the outer one gets
        // only what the inner lets through. Two handlers on a single try would also pick one, but
        // here the passing on is explicit.
        try {
            raise(site);
        } catch (const DataTransferExceptionBase& e) {
            caught.byBase = true;
            caught.text = e.what();
            caught.errorCode = e.errorCode;
            caught.hr = e.hr;
        }
    } catch (const std::exception& e) {
        caught.byStd = true;
        caught.text = e.what();
    }
    return caught;
}

// Checks every row for its text and its handler together, because a right text in the wrong class
// would end up in a different handler.
TEST(ClientExceptions, EachSiteComposesItsTextAndIsCaughtByItsClass) {
    for (const Site& site : kSites) {
        // Names the row in failure output, as all rows share the same assertions.
        SCOPED_TRACE(site.expected);
        const Caught caught = catchOf(site);
        EXPECT_EQ(caught.text, site.expected);
        // A ClipboardException must bypass the base handler. Its code and result are not compared
        // here, since catchOf cannot read them through std::exception; the copy test below checks
        // them on the class itself.
        if (site.kind == Kind::Clipboard) {
            EXPECT_FALSE(caught.byBase) << "only a handler of std::exception catches it";
            EXPECT_TRUE(caught.byStd);
        } else {
            EXPECT_TRUE(caught.byBase);
            EXPECT_EQ(caught.errorCode, site.errorCode);
            EXPECT_EQ(caught.hr, site.hr);
        }
    }
}

// Passes a temporary std::string rather than a literal, so the exception must hold its own text
// after the argument is gone.
TEST(ClientExceptions, TextBuiltAtRunTime) {
    // Two sites pass a prefix followed by the item index.
    const DataTransferException e(
        std::string("create stream failed. Index invalid. index=") + std::to_string(-1), 362, E_INVALIDARG);
    // The index -1 belongs to the message, while 362 is the error code appended after it.
    EXPECT_STREQ(e.what(), "create stream failed. Index invalid. index=-1 errorCode=362, hr=0x80070057");
}

// The field holds the text with code and result already appended, not the bare argument, and
// what() must agree with it.
TEST(ClientExceptions, MessageFieldHoldsTheComposedText) {
    const DndException e("Proxy window null.", 203, E_FAIL);
    EXPECT_EQ(e.message, "Proxy window null. errorCode=203, hr=0x80004005");
    EXPECT_STREQ(e.what(), e.message.c_str());
}

// Throwing and catching by value copy exceptions, so a copy that dropped a field would mislead the
// handler.
TEST(ClientExceptions, CopyKeepsTextCodeAndResult) {
    const DataTransferException original("GetData for fgd failed.", 311, static_cast<HRESULT>(0x80040064));
    const DataTransferException copy = original;
    EXPECT_STREQ(copy.what(), "GetData for fgd failed. errorCode=311, hr=0x80040064");
    EXPECT_EQ(copy.errorCode, 311);
    EXPECT_EQ(copy.hr, static_cast<HRESULT>(0x80040064));

    // The clipboard class is copied separately, as it stands outside the base that the other two
    // share.
    const ClipboardException clipboard("createStreamFromFileDetail returned nullptr.", 102, E_FAIL);
    const ClipboardException clipboardCopy = clipboard;
    EXPECT_EQ(clipboardCopy.message, clipboard.message);
    EXPECT_EQ(clipboardCopy.errorCode, 102);
    EXPECT_EQ(clipboardCopy.hr, E_FAIL);
}

// Were DndException derived from DataTransferException, the first matching handler would take it
// and set the flag.
TEST(ClientExceptions, DragAndDataClassesAreDistinct) {
    bool dndCaughtData = false;
    try {
        throw DndException("Proxy window null.", 203, E_FAIL);
    } catch (const DataTransferException&) {
        dndCaughtData = true;
    } catch (const DndException&) {
    }
    EXPECT_FALSE(dndCaughtData) << "a handler of DataTransferException lets a DndException pass";
}

// Covers the three paths of the conversion: zero becomes E_FAIL, a plain code gets 0x8007 in its
// upper half, and a value that is already a failing HRESULT stays as it is. For example, 2 becomes
// 0x80070002, and 0x12345 loses its upper bits to become 0x80072345.
TEST(HResultFromError, NoErrorCodeIsStillAFailure) {
    const struct {
        uint32_t error;
        HRESULT expected;
    } rows[] = {
        {0, E_FAIL}, // a failed call that left no code must not read as S_OK
        {ERROR_FILE_NOT_FOUND, static_cast<HRESULT>(0x80070002)},
        {ERROR_ARITHMETIC_OVERFLOW, static_cast<HRESULT>(0x80070216)},
        {0x12345, static_cast<HRESULT>(0x80072345)}, // only the low 16 bits are kept
        {0x80004005u, E_FAIL},                       // already an HRESULT: passed on
    };
    // The error code is added to the message because the rows carry no other label.
    for (const auto& row : rows)
        EXPECT_EQ(hresultFromError(row.error), row.expected) << row.error;
    // Set right before the call, since any API call in between could change the thread's last
    // error.
    SetLastError(0);
    EXPECT_EQ(hresultFromLastError(), E_FAIL);
    // Code 5 becomes 0x80070005, which is E_ACCESSDENIED.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(hresultFromLastError(), E_ACCESSDENIED);
}

} // namespace
} // namespace client_tests
