/*
 * Gives posted closures two threads to run on, one draining a queue guarded by a mutex, the other
 * a window's message queue. Each constructor blocks until its thread has reported its id (and
 * window), so the accessors hold their values once construction is over. Each destructor queues or
 * flags the end and then joins, and work posted earlier still runs first.
 */
#include "host/EngineThreads.h"

#include <ole2.h>

#include <future>
#include <memory>
#include <stdexcept>

namespace host {
namespace {

constexpr UINT kRunTask = WM_APP + 1;
constexpr UINT kShutDown = WM_APP + 2;
constexpr wchar_t kWindowClass[] = L"VdtowTestSessionWindow";

void registerWindowClass(WNDPROC proc) {
    // Registered once per process: the first caller's proc stays with the class, and a failed
    // registration is remembered, so later calls throw as well.
    static const ATOM atom = [proc] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kWindowClass;
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        return RegisterClassW(&wc);
    }();
    if (!atom) throw std::runtime_error("RegisterClassW failed");
}

} // namespace

NetworkThread::NetworkThread() {
    std::promise<DWORD> started;
    auto id = started.get_future();
    thread_ = std::thread([this, &started] {
        started.set_value(GetCurrentThreadId());
        run();
    });
    threadId_ = id.get();
}

NetworkThread::~NetworkThread() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so the worker can't test the flag, miss the notification and then
        // sleep for good.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void NetworkThread::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

void NetworkThread::run() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // An empty queue here means stopping_ is set. With two tasks still queued at the stop,
            // both run before the thread returns.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Called with the mutex released, so a task may itself post to this thread.
        task();
    }
}

UiThread::UiThread(bool visibleWindow) {
    std::promise<std::pair<HWND, DWORD>> started;
    auto result = started.get_future();
    thread_ = std::thread([this, visibleWindow, &started] {
        try {
            OleInitialize(nullptr);
            registerWindowClass(&UiThread::windowProc);
            const DWORD style = WS_OVERLAPPEDWINDOW | (visibleWindow ? WS_VISIBLE : 0);
            HWND window = CreateWindowExW(0, kWindowClass, L"vdtow test session", style, 100, 100, 640, 480,
                                          nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
            if (!window) throw std::runtime_error("CreateWindowExW failed");
            // Messages sent during CreateWindowExW arrive before this pointer is set, which is why
            // windowProc tests it for null.
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            started.set_value({window, GetCurrentThreadId()});
        } catch (...) {
            // Hands the failure to the constructor, whose result.get() throws it again there.
            started.set_exception(std::current_exception());
            OleUninitialize();
            return;
        }
        run();
    });
    try {
        auto [window, id] = result.get();
        window_ = window;
        threadId_ = id;
    } catch (...) {
        // Destroying a joinable std::thread ends the program, and ~UiThread doesn't run when the
        // constructor throws.
        thread_.join();
        throw;
    }
}

UiThread::~UiThread() {
    PostMessageW(window_, kShutDown, 0, 0);
    thread_.join();
}

void UiThread::post(Task task) {
    auto owned = std::make_unique<Task>(std::move(task));
    // The message owns the task only once the post has succeeded; otherwise the unique_ptr deletes
    // it unrun.
    if (PostMessageW(window_, kRunTask, 0, reinterpret_cast<LPARAM>(owned.get()))) owned.release();
}

void UiThread::run() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    OleUninitialize();
}

LRESULT CALLBACK UiThread::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kRunTask: {
        // Takes back the ownership that post() released.
        std::unique_ptr<Task> task(reinterpret_cast<Task*>(lParam));
        (*task)();
        return 0;
    }
    case kShutDown:
        // Only the thread that owns a window can destroy it, so the destructor asks by message.
        // WM_DESTROY then posts the quit that ends run().
        DestroyWindow(window);
        return 0;
    case WM_MOUSEMOVE:
        if (auto* self = reinterpret_cast<UiThread*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            self->mouseMoves_.record(window, lParam);
        return DefWindowProcW(window, message, wParam, lParam);
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace host
