/*
 * Runs blocks through a guard that turns what they throw into trace records, then checks the
 * record left behind. The TraceSink is created before the block runs, since the records are read
 * from it afterwards. An exception that got past the guard would fail the test.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "client/ClientExceptions.h"
#include "client/ExecuteBlock.h"
#include "support/TraceSink.h"

namespace {

struct GuardCase {
    const char* name;
    std::function<void()> block;
    uint16_t message; // 0: nothing traced
    std::string text; // empty: no text argument
};

TEST(ExecuteBlock, TracesAndSwallowsWhatTheBlockThrows) {
    const DndException refused("Revoke msg only supports seamless window.", 242, E_FAIL);
    // Calling an empty std::function throws std::bad_function_call, so that row ends up with the
    // standard exceptions under number 30.
    const GuardCase cases[] = {
        {"returns normally", [] {}, 0, ""},
        {"DndException", [&] { throw refused; }, 29, refused.what()},
        {"standard exception", [] { throw std::runtime_error("showWindow: SetWindowPos failed."); }, 30,
         "showWindow: SetWindowPos failed."},
        {"empty block", std::function<void()>{}, 30, std::bad_function_call().what()},
        {"non-standard exception", [] { throw 7; }, 31, ""},
    };
    for (const GuardCase& c : cases) {
        TraceSink sink;
        executeBlockAndHandleExceptions(c.block);
        const auto records = sink.recordsOf(TraceFileId::WindowUtilities);
        if (c.message == 0) {
            EXPECT_TRUE(records.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(1u, records.size()) << c.name;
        EXPECT_EQ(c.message, records[0].number) << c.name;
        EXPECT_EQ("executeBlockAndHandleExceptions", records[0].str(0)) << c.name;
        // A thrown int has no text to report, so its record holds the function name alone.
        if (c.text.empty()) {
            EXPECT_EQ(1u, records[0].args.size()) << c.name;
        } else {
            EXPECT_EQ(c.text, records[0].str(1)) << c.name;
        }
    }
}

TEST(ExecuteBlock, DndExceptionTextCarriesCodeAndHResult) {
    TraceSink sink;
    executeBlockAndHandleExceptions([] { throw DndException("Proxy window null.", 203, E_FAIL); });
    const auto records = sink.find(TraceFileId::WindowUtilities, 29);
    ASSERT_EQ(1u, records.size());
    // The text joins the message, the code and the HRESULT in hex; E_FAIL prints as 0x80004005.
    EXPECT_EQ("Proxy window null. errorCode=203, hr=0x80004005", records[0].str(1));
}

} // namespace
