// The trace sites of the local data path: each sent with its flag at its level, its name first and its
// number of arguments.
#include <gtest/gtest.h>

#include <windows.h>

#include "client/ClientDoubles.h"
#include "client/ConfigClient.h"
#include "client/DndClient.h"
#include "client/DropTargetProxy.h"
#include "client/LocalDropTarget.h"
#include "client/LocalTree.h"
#include "client/data/DataObjectReaderBase.h"
#include "client/data/DataTransferCallbacks.h"
#include "client/data/HdropFileLists.h"
#include "client/data/ReaderStreams.h"
#include "doubles/local/LocalDataObject.h"
#include "support/TraceSink.h"
#include "support/TraceSiteCheck.h"

namespace client_tests {
namespace {

// These two ids are registered with ConfigClient by each test below, together with 15, before a
// reader is made. The requests here use Fgd to ask for the description of the items and Contents
// to ask for the data of one of them.
constexpr uint32_t Fgd = 0xD002;
constexpr uint32_t Contents = 0xD003;

const DataRequest describeRequest{Fgd, 0, -1, 1};
const DataRequest openFirstRequest{Contents, 1, 0, 12};

// The server's requests after the drop: the descriptor, then the first item's stream, whose result it
// returns.
DataResult describeAndOpenFirst(DataObjectReaderBase& reader) {
    reader.beginDrop();
    DataResult result{1, 0, 0};
    reader.GetData(&describeRequest, &result);
    DataResult stream{12, 0, 0};
    reader.GetData(&openFirstRequest, &stream);
    return stream;
}

void describeAndOpen(IDataObject* object) {
    DataObjectReaderBase reader(object);
    onReleaseStream(describeAndOpenFirst(reader).data);
}

TEST(LocalDataTraceSites, EachHasItsFlagLevelNameAndArguments) {
    // The client's drop target first: its start-up forgets the formats negotiated before it.
    LocalDropTarget::get();
    ConfigClient::GetInstance()->setSupportedFormats({15, Fgd, Contents});
    LocalTree tree;
    tree.file(L"f.txt", "f");
    const ComPtr<IDataObject> list = local_source::fileListObject({tree.path(L"f.txt")});
    const ComPtr<IDataObject> group = local_source::fileGroupObject({{L"g", "g", false, false}});
    const ComPtr<IDataObject> storage = local_source::fileGroupObject({{L"s", "s", false, true}});
    auto quietly = [](auto body) {
        return [body] {
            try {
                body();
            } catch (...) {
            }
        };
    };
    const auto readList = [&] { describeAndOpen(list.Get()); };
    const auto readGroup = [&] { describeAndOpen(group.Get()); };
    // An open of the server's for an object that no drag names.
    const auto openNothing = [] {
        uint8_t record[52] = {};
        DataTransferBridge::OnCreateStream(nullptr, 1, record, 52);
    };
    const TraceSite sites[] = {
        {"list entry", TraceFileId::HdropFileLists, 12, KVT_ENTRYEXIT, 12, "getFilesFromDataObject", 1,
         readList},
        {"holder frees", TraceFileId::HdropFileLists, 10, KVT_INFO, 9, "~HGlobalObject", 1, readList},
        {"items counted", TraceFileId::HdropFileLists, 14, KVT_INFO, 9, "filesFromHDrop", 2, readList},
        {"descriptor built", TraceFileId::HdropFileLists, 17, KVT_ENTRYEXIT, 12, "createFGDFromFileDetails",
         3, readList},
        {"stream opened", TraceFileId::HdropFileLists, 20, KVT_ENTRYEXIT, 12, "createStreamFromFileDetail", 3,
         readList},
        {"stream refused", TraceFileId::HdropFileLists, 19, KVT_ERROR, 9, "createStreamFromFileDetail", 3,
         quietly([&] {
             FileDetail gone;
             gone.path = tree.path(L"gone");
             createStreamFromFileDetail(&gone);
         })},
        {"reader made", TraceFileId::DataObjectReaderBase, 17, KVT_INFO, 9, "DataObjectReaderBase", 2,
         readList},
        {"formats parsed", TraceFileId::DataObjectReaderBase, 20, KVT_INFO, 9, "parseFormats", 3, readList},
        {"request", TraceFileId::DataObjectReaderBase, 12, KVT_INFO, 9, "GetData", 5, readList},
        {"format refused", TraceFileId::DataObjectReaderBase, 13, KVT_ERROR, 9, "GetData", 2,
         [&] {
             DataObjectReaderBase reader(list.Get());
             DataResult result{};
             const DataRequest wrong{15, 0, -1, 1};
             reader.GetData(&wrong, &result);
         }},
        {"contents before the drop", TraceFileId::DataObjectReaderBase, 30, KVT_ERROR, 9, "GetData", 3,
         [&] {
             DataObjectReaderBase reader(list.Get());
             DataResult result{12, 0, 0};
             reader.GetData(&openFirstRequest, &result);
         }},
        {"cleanup", TraceFileId::DataObjectReaderBase, 23, KVT_ENTRYEXIT, 12, "cleanup", 4, readList},
        {"delegate made", TraceFileId::DataObjectReaderBase, 28, KVT_ENTRYEXIT, 12, "createReaderDelegate", 3,
         readList},
        {"file delegate made", TraceFileId::FileReaderDelegate, 10, KVT_ENTRYEXIT, 12,
         "DataObjectReaderDelegateForFile", 3, readList},
        {"descriptor held", TraceFileId::FileReaderDelegate, 16, KVT_INFO, 9, "GetData", 5, readList},
        {"list delegate stream", TraceFileId::HdropReaderDelegate, 19, KVT_ENTRYEXIT, 12, "GetStreamForIndex",
         2, readList},
        {"group read", TraceFileId::FgdReaderDelegate, 21, KVT_INFO, 9, "readFGD", 3, readGroup},
        {"group described", TraceFileId::FgdReaderDelegate, 16, KVT_ENTRYEXIT, 12, "GetDataForFgd", 3,
         readGroup},
        {"group stream", TraceFileId::FgdReaderDelegate, 32, KVT_ENTRYEXIT, 12, "getStreamForIndex", 2,
         [&] { describeAndOpen(storage.Get()); }},
        {"stream open already", TraceFileId::FgdReaderDelegate, 33, KVT_ERROR, 9, "getStreamForIndex", 2,
         [&] {
             local_source::GroupItem generated{L"g", "", false, false};
             generated.generatedSize = 10;
             std::vector<ComPtr<IStream>> shared;
             local_source::GroupOptions options;
             options.sameStreamEveryTime = &shared;
             const ComPtr<IDataObject> once = local_source::fileGroupObject({generated}, options);
             DataObjectReaderBase reader(once.Get());
             const DataResult first = describeAndOpenFirst(reader);
             DataResult second{12, 0, 0};
             try {
                 reader.GetData(&openFirstRequest, &second); // refused: the stream cannot be cloned
             } catch (...) {
             }
             onReleaseStream(first.data);
         }},
        {"released", TraceFileId::ReaderStreams, 15, KVT_INFO, 9, "onReleaseStream", 2, readList},
        {"release refused", TraceFileId::ReaderStreams, 16, KVT_ERROR, 9, "onReleaseStream", 2,
         [] { onReleaseStream(0x10); }},
        {"read refused", TraceFileId::ReaderStreams, 21, KVT_ERROR, 9, "onStreamRead", 2,
         [] {
             uint32_t read = 0;
             char byte = 0;
             onStreamRead(0x10, &byte, 1, &read);
         }},
        {"data request", TraceFileId::DataTransferBridge, 10, KVT_ENTRYEXIT, 12, "OnDndGetXfrData", 7,
         [] { DataTransferBridge::OnDndGetXfrData(nullptr, 1, 0, Fgd, 0, -1, 1); }},
        {"data request failed", TraceFileId::DataTransferBridge, 13, KVT_ERROR, 9, "OnDndGetXfrData", 2,
         [] { DataTransferBridge::OnDndGetXfrData(nullptr, 1, 0, Fgd, 0, -1, 1); }},
        {"data request answered", TraceFileId::DataTransferBridge, 11, KVT_ENTRYEXIT, 12, "OnDndGetXfrData",
         1, [] { DataTransferBridge::OnDndGetXfrData(nullptr, 1, 0, Fgd, 0, -1, 1); }, "s"},
        {"open request", TraceFileId::DataTransferBridge, 15, KVT_ENTRYEXIT, 12, "OnCreateStream", 6,
         openNothing},
        {"open request answered", TraceFileId::DataTransferBridge, 16, KVT_ENTRYEXIT, 12, "OnCreateStream", 1,
         openNothing, "s"},
        {"open request failed", TraceFileId::DataTransferBridge, 17, KVT_ERROR, 9, "OnCreateStream", 2,
         openNothing, "ss"},
        {"release request", TraceFileId::DataTransferBridge, 20, KVT_ENTRYEXIT, 12, "OnReleaseStream", 3,
         [] { DataTransferBridge::OnReleaseStream(nullptr, 1, 0x10); }, "suq"},
        {"release request answered", TraceFileId::DataTransferBridge, 21, KVT_ENTRYEXIT, 12,
         "OnReleaseStream", 1, [] { DataTransferBridge::OnReleaseStream(nullptr, 1, 0x10); }, "s"},
        {"size request", TraceFileId::DataTransferBridge, 22, KVT_ENTRYEXIT, 12, "OnStreamStat", 4,
         [] { DataTransferBridge::OnStreamStat(nullptr, 1, 0x10, 0); }, "suqu"},
        {"size request answered", TraceFileId::DataTransferBridge, 23, KVT_ENTRYEXIT, 12, "OnStreamStat", 1,
         [] { DataTransferBridge::OnStreamStat(nullptr, 1, 0x10, 0); }, "s"},
        {"read request", TraceFileId::DataTransferBridge, 24, KVT_ENTRYEXIT, 12, "OnStreamRead", 4,
         [] { DataTransferBridge::OnStreamRead(nullptr, 1, 0x10, 1); }},
        {"read request answered", TraceFileId::DataTransferBridge, 25, KVT_ENTRYEXIT, 12, "OnStreamRead", 1,
         [] { DataTransferBridge::OnStreamRead(nullptr, 1, 0x10, 1); }, "s"},
        {"seek request", TraceFileId::DataTransferBridge, 26, KVT_ENTRYEXIT, 12, "OnStreamSeek", 5,
         [] { DataTransferBridge::OnStreamSeek(nullptr, 1, 0x10, 3, STREAM_SEEK_CUR); }, "suqqu"},
        {"seek request answered", TraceFileId::DataTransferBridge, 27, KVT_ENTRYEXIT, 12, "OnStreamSeek", 1,
         [] { DataTransferBridge::OnStreamSeek(nullptr, 1, 0x10, 3, STREAM_SEEK_CUR); }, "s"},
        {"registration", TraceFileId::DataTransferBridge, 28, KVT_ENTRYEXIT, 12, "initialize", 1,
         [] { DataTransferBridge::initialize(); }},
        {"drop target made", TraceFileId::DnD, 24, KVT_ENTRYEXIT, 12, "createDndTargetProxy", 1,
         [] { DnD::createDndTargetProxy(nullptr); }},
    };
    for (const TraceSite& site : sites)
        expectTraceSite(site);
}

TEST(LocalDataTraceSites, OnlyAReaderNeverReadTracesThatItsMarshalledObjectIsReleased) {
    ConfigClient::GetInstance()->setSupportedFormats({15, Fgd, Contents});
    LocalTree tree;
    tree.file(L"f.txt", "f");
    const ComPtr<IDataObject> list = local_source::fileListObject({tree.path(L"f.txt")});
    const struct {
        const char* what;
        uint32_t format; // 0: no request
        size_t lines;
    } rows[] = {{"never asked", 0, 1}, {"asked for a format it does not offer", 15, 1}, {"read", Fgd, 0}};
    for (const auto& row : rows) {
        // A fresh sink for each row keeps the counts apart. It is made before the reader and
        // outlives it, since the line being counted is sent while the reader is destroyed.
        TraceSink sink;
        {
            // The inner braces end the reader's life before the sink is searched. With the reader
            // still alive at the search, the first two rows would find 0 lines instead of 1.
            DataObjectReaderBase reader(list.Get());
            if (row.format != 0) {
                DataResult result{1, 0, 0};
                const DataRequest request{row.format, 0, -1, 1};
                reader.GetData(&request, &result);
            }
        }
        EXPECT_EQ(sink.find(TraceFileId::DataObjectReaderBase, 24).size(), row.lines) << row.what;
    }
}

TEST(LocalDataTraceSites, TheDropTargetTracesItsEnterAndItsStart) {
    ConfigClient::GetInstance()->setSupportedFormats({15, Fgd, Contents});
    LocalTree tree;
    tree.file(L"f.txt", "f");
    const ComPtr<IDataObject> list = local_source::fileListObject({tree.path(L"f.txt")});
    const ComPtr<DropTargetProxy> target = makeComObject<DropTargetProxy>(nullptr);
    // Enter and leave are paired so that the target is outside a drag again when the next row
    // enters it. The same pair serves three rows, which look for the enter, the leave and the
    // erase lines.
    const auto enter = [&] {
        DWORD effect = DROPEFFECT_COPY;
        target->DragEnter(list.Get(), 0, POINTL{}, &effect);
        target->DragLeave();
    };
    const TraceSite sites[] = {
        {"enter", TraceFileId::DropTargetProxy, 24, KVT_ENTRYEXIT, 12, "DropTargetProxy::DragEnter", 5,
         enter},
        {"leave", TraceFileId::DropTargetProxy, 38, KVT_ENTRYEXIT, 12, "DragLeave", 1, enter},
        {"erase", TraceFileId::DropTargetProxy, 53, KVT_ENTRYEXIT, 12, nullptr, 1, enter},
        {"enter failed", TraceFileId::DropTargetProxy, 30, KVT_ERROR, 9, "DragEnter", 2,
         [&] {
             // This object fails when its formats are enumerated, which takes DragEnter down its
             // error path. The row checks the error line alone, so nothing is asserted about the
             // effect left in the variable.
             const ComPtr<IDataObject> failing = failingDataObject(EnumFailure::Fails);
             DWORD effect = DROPEFFECT_COPY;
             target->DragEnter(failing.Get(), 0, POINTL{}, &effect);
         }},
        {"null effect", TraceFileId::DropTargetProxy, 33, KVT_ERROR, 9, nullptr, 0,
         [&] { target->DragOver(0, POINTL{}, nullptr); }},
    };
    for (const TraceSite& site : sites)
        expectTraceSite(site);
}

} // namespace
} // namespace client_tests
