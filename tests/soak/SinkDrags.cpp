#include "soak/SinkDrags.h"

#include <gtest/gtest.h>

#include <ole2.h>

#include <chrono>

#include "host/DesktopInput.h"
#include "host/DragWindowThread.h"

namespace soak {
namespace {

using namespace std::chrono_literals;

constexpr int kSourceX = 200, kSourceY = 200, kSourceSize = 100;

class DropSource final : public IDropSource {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDropSource) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives as long as the drag thread, which never ends.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP QueryContinueDrag(BOOL escape, DWORD keys) override {
        SetEvent(running);
        if (escape) return DRAGDROP_S_CANCEL;
        return (keys & MK_LBUTTON) == 0 ? DRAGDROP_S_DROP : S_OK;
    }
    STDMETHODIMP GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

    HANDLE running = CreateEventW(nullptr, FALSE, FALSE, nullptr); // set by each QueryContinueDrag
};

// The plain drag's source and its end, for the process's drag thread; never destroyed, as that thread.
struct PlainDrag {
    static PlainDrag& get() {
        static PlainDrag* drag = new PlainDrag();
        return *drag;
    }
    DropSource source;
    HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr); // set as each DoDragDrop returns

    // Runs on the drag thread, on the press on its window.
    void run(const std::vector<local_source::GroupItem>& items) {
        auto data = local_source::fileGroupObject(items);
        DWORD effect = DROPEFFECT_NONE;
        DoDragDrop(data.Get(), &source, DROPEFFECT_COPY, &effect);
        SetEvent(done);
    }
};

} // namespace

bool carryDragOnto(POINT from, host::DropSink& sink) {
    const POINT to = sink.centre();
    host::moveInSteps(from, to);
    // A drag loop that started late has seen no move over the sink yet: move on the spot until it has.
    for (int i = 0; i < 100; ++i) {
        if (sink.waitOver(100ms)) return true;
        host::mouseMoveTo({to.x + (i % 2), to.y});
    }
    return false;
}

void plainDragIntoSink(const std::wstring& name, POINT sinkAt) {
    local_source::GroupItem item;
    item.name = L"plain.txt";
    item.bytes = "a local application's own file";
    plainDragIntoSink(name, sinkAt, {item}, {}, 30s, nullptr);
}

void plainDragIntoSink(const std::wstring& name, POINT sinkAt,
                       const std::vector<local_source::GroupItem>& items,
                       const host::DropSinkOptions& options, std::chrono::milliseconds bound,
                       std::string* report) {
    host::DragWindowThread& thread = host::DragWindowThread::get();
    ASSERT_NE(thread.window(), nullptr) << "no drag thread";
    PlainDrag& plain = PlainDrag::get();
    host::DropSink sink(name, sinkAt.x, sinkAt.y, options);
    thread.arm([&plain, &items] { plain.run(items); });
    struct Hide {
        host::DragWindowThread& thread;
        ~Hide() {
            ShowWindow(thread.window(), SW_HIDE);
            thread.arm({});
        }
    } hide{thread};
    ASSERT_TRUE(sink.waitReady(10s)) << "the drop sink did not start";
    SetWindowPos(thread.window(), HWND_TOPMOST, kSourceX, kSourceY, kSourceSize, kSourceSize,
                 SWP_SHOWWINDOW | SWP_NOACTIVATE);
    const POINT from{kSourceX + kSourceSize / 2, kSourceY + kSourceSize / 2};
    // A press that comes before the window is mapped reaches whatever lay there: press again.
    bool started = false;
    for (int attempt = 0; attempt < 10 && !started; ++attempt) {
        ASSERT_TRUE(host::cursorTo(from, 5s));
        ResetEvent(plain.source.running);
        host::mouseButton(false);
        host::mouseButton(true);
        started = WaitForSingleObject(plain.source.running, 1000) == WAIT_OBJECT_0;
    }
    ASSERT_TRUE(started) << "DoDragDrop did not start";
    const bool over = carryDragOnto(from, sink);
    host::mouseButton(false);
    ASSERT_TRUE(over) << "the sink answered no DragOver";
    ASSERT_EQ(WaitForSingleObject(plain.done, static_cast<DWORD>(bound.count())), WAIT_OBJECT_0)
        << "the drag did not end";
    EXPECT_EQ(sink.waitExit(bound), 0) << sink.report();
    if (report != nullptr) *report = sink.report();
    sink.removeFiles();
}

} // namespace soak
