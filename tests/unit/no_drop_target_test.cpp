// The data-transfer callbacks in a process whose client has no drop target (no drag has ever been set up
// here): every request is still answered, once, with a failure.
#include <gtest/gtest.h>

#include "client/ClientExceptions.h"
#include "client/DndClient.h"
#include "client/data/DataTransferCallbacks.h"
#include "client/data/records/OpenStreamRequest.h"
#include "diagnostics/TraceFileIds.h"
#include "support/AgreedFormats.h"
#include "support/TraceSink.h"
#include "support/XfrFixture.h"

namespace {

class NoDropTargetTest : public XfrFixture {};

TEST_F(NoDropTargetTest, AReaderLookUpWithoutADropTargetFailsWith212) {
    TraceSink sink;
    try {
        DnD::queryDataObjectReader(0x1234);
        ADD_FAILURE() << "a reader was looked up without a drop target";
    } catch (const DndException& e) {
        EXPECT_EQ(e.errorCode, 212);
        EXPECT_EQ(e.hr, E_FAIL);
    }
    EXPECT_EQ(sink.find(TraceFileId::DnD, 51).size(), 1u);
}

TEST_F(NoDropTargetTest, DataAndOpenRequestsAreAnsweredWithEFail) {
    const AgreedFormats agreed({15, 0xD002, 0xD003});
    DataTransferBridge::OnDndGetXfrData(nullptr, 41, 0x1234, 0xD002, 0, -1, TYMED_HGLOBAL);
    OpenStreamRequest request;
    request.object = 0x1234;
    const auto record = encodeOpenStreamRequest(request);
    DataTransferBridge::OnCreateStream(nullptr, 42, record.data(), static_cast<uint8_t>(record.size()));
    const auto replies = xfr().callsOf(XfrCallReply);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].arg[0], 6); // the data reply
    EXPECT_EQ(replies[0].arg[1], 41);
    EXPECT_EQ(replies[0].hr, E_FAIL);
    EXPECT_EQ(replies[1].arg[0], 1); // the open-stream reply
    EXPECT_EQ(replies[1].arg[1], 42);
    EXPECT_EQ(replies[1].hr, E_FAIL);
    EXPECT_EQ(replies[1].stream, 0u);
}

} // namespace
