// Plays one session around the real vdtow.dll: the engine loads and opens the module, the server completes
// the handshake, and another module of the client then drives the DND_ exports: it registers its callbacks,
// receives each command the server can send, sends each request and reply, reports window events, and
// finds its requests refused once the channel is closed. Every message that crosses the channel, every
// callback and every result is printed as one line; anything unexpected makes the exit code non-zero.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <shlobj.h>

#include "doubles/vdxfr/XfrDoubleClient.h"
#include "host/DndModule.h"
#include "host/DragSteps.h"
#include "host/DropSink.h"
#include "host/EngineHost.h"
#include "host/ExplorerFolder.h"
#include "host/PollUntil.h"
#include "host/RelayedDrag.h"
#include "host/ServerPeer.h"
#include "host/ServerPull.h"
#include "host/Sha256.h"
#include "integration/ClientWindows.h"

namespace {

using namespace std::chrono_literals;
using host::PeerMessage;

// Limit for one expected message in expectSent or one expected callback in OtherModule::expect.
// Steps that involve real windows, mouse moves or file transfers pass longer limits of their own.
constexpr std::chrono::milliseconds kWait = 2s;
// The two blocking exports wait without a time-out of their own.
constexpr std::chrono::milliseconds kBlockingLimit = 3s;
// Drop effects as the protocol carries them.
constexpr DWORD kCopy = 1;
// Or'ed with kCopy this gives 3, the value that the printed texts call "effect 3".
constexpr DWORD kMove = 2;

// ---- output ---------------------------------------------------------------------------------------

// Lines come from the main thread, the engine's delivery thread and the server's write path.
void say(const std::string& text) {
    // One lock covers the text, its newline and the flush, so lines from different threads cannot
    // mix. The mutex is local to the function, so callers must not expect it to guard anything
    // else.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    // Flushing each line matters because the watchdog can end the process with TerminateProcess,
    // which does not write out buffered stdio output.
    std::fflush(stdout);
}

std::string hex(uint64_t value) {
    // The longest result is "0x", 16 digits and the terminating null, 19 bytes in all, so 24 are
    // enough for a 64-bit value.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
    return buffer;
}

// Formats are printed in the order given, because the checks compare order as well: {0xD002, 15}
// becomes "[0xd002,0xf]", and an empty list becomes "[]".
std::string hexList(const std::vector<uint32_t>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i)
        text += (i ? "," : "") + hex(values[i]);
    return text + "]";
}

// Builds the one-line form of a decoded message: direction, command name, sequence number and
// length, then the fields that belong to the command. expectSent uses the same form in its failure
// texts, so a mismatch can be found again in the trace.
std::string messageLine(bool fromServer, const PeerMessage& m) {
    std::ostringstream out;
    out << (fromServer ? "server -> client " : "client -> server ");
    // With less than a full header there is no id, seq or length worth printing, so the line stops
    // at the byte count.
    if (m.raw.size() < host::kHeaderSize) {
        out << "malformed (" << m.raw.size() << " bytes)";
        return out.str();
    }
    out << host::commandName(m.id) << " seq=" << m.seq << " len=" << m.length;
    switch (m.id) {
    case host::kSyn:
    case host::kAck:
    case host::kCom: {
        out << " features=[";
        // The ids are a byte wide, and a stream would print such a value as a character; widening
        // to unsigned makes it a number.
        for (size_t i = 0; i < m.caps.size(); ++i)
            out << (i ? "," : "") << unsigned{m.caps[i].id};
        out << ']';
        break;
    }
    case host::kRegisterFormat:
        out << " formats=" << hexList(m.formats);
        break;
    case host::kRegisterFormatReply:
        out << " status=" << m.status << " formats=" << hexList(m.formats);
        break;
    case host::kDragStart:
        out << " object=" << hex(m.object) << " keyState=" << m.keyState << " x=" << m.x << " y=" << m.y
            << " effect=" << m.effect << " formats=" << hexList(m.formats);
        break;
    case host::kDropStart:
        out << " object=" << hex(m.object) << " keyState=" << m.keyState << " x=" << m.x << " y=" << m.y
            << " effect=" << m.effect;
        break;
    case host::kDropStartReply:
        out << " effect=" << m.effect << " result=" << m.result;
        break;
    case host::kSendFeedback:
        out << " effect=" << m.effect;
        break;
    case host::kDragComplete:
        out << " object=" << hex(m.object) << " effect=" << m.effect << " result=" << m.result;
        break;
    // Commands without fields to show, such as PotentialDrag and DragCancel, end with the header
    // part.
    default:
        break;
    }
    // The decoder's complaint comes after the fields, so a message with a bad body still shows its
    // command, its sequence number and whatever was decoded.
    if (!m.wellFormed()) out << " malformed: " << m.error;
    return out.str();
}

std::string resultText(int32_t code) {
    return std::to_string(code) + " (" + host::dnd::resultName(code) + ")";
}

// ---- verdict --------------------------------------------------------------------------------------

std::atomic<int>& failures() {
    // Atomic because OtherModule::note can count a failure from the engine's delivery thread while
    // the main thread counts its own. A non-zero total at the end turns the exit code into 1.
    static std::atomic<int> count{0};
    return count;
}

// Records a failure and carries on, so one run can report several. The result is handed back for
// callers that cannot continue, for example before they dereference an optional. The text in
// `what` is built by the caller even when the check holds, so it must not touch values that exist
// only on success.
bool check(bool ok, const std::string& what) {
    if (!ok) {
        ++failures();
        say("UNEXPECTED: " + what);
    }
    return ok;
}

// Ends the process when a blocking export has not returned in time: it cannot be interrupted from here.
class Watchdog {
public:
    // Starts the clock at construction: a helper thread sleeps until the destructor sets finished_
    // or the limit passes. The guarded call therefore belongs in a scope of its own, directly
    // after the watchdog.
    Watchdog(std::string what, std::chrono::milliseconds limit)
        : thread_([this, what = std::move(what), limit] {
              std::unique_lock lock(mutex_);
              // The predicate covers a call that returns before the helper thread has begun to
              // wait, as well as spurious wake-ups. wait_for gives false only when the limit has
              // passed and finished_ is still not set.
              if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
                  say("UNEXPECTED: " + what + " did not return within " + std::to_string(limit.count()) +
                      " ms");
                  // Exit code 3 tells a hanging export apart from the 1 that run and main return
                  // for other failures. No destructors run on this path.
                  TerminateProcess(GetCurrentProcess(), 3);
              }
          }) {}
    // Reached as soon as the guarded call has returned. It wakes the helper thread at once instead
    // of letting it sleep out the limit, then waits for it to end.
    ~Watchdog() {
        {
            // The flag changes under the lock the helper thread tests it with. Without that, the
            // notification could fall between its test and its sleep and be lost, and the join
            // would last until the limit.
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        // The join must come before the members go away, since the thread uses all of them;
        // destroying a thread that is still joinable would also call std::terminate.
        thread_.join();
    }
    // The helper thread holds a pointer to this object, so the object must stay where it was
    // built.
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    // Declared last on purpose of order: members are constructed in declaration order, and the
    // thread uses the mutex, the condition variable and the flag as soon as it starts.
    std::thread thread_;
};

// ---- the channel as the server sees it -------------------------------------------------------------

std::atomic<size_t>& messagesShown() {
    // Number of messages printed through showMessage. run compares it with the length of the
    // recorded traffic, so a message that is printed twice or not at all fails the demo.
    static std::atomic<size_t> count{0};
    return count;
}

// Every message has to pass through here exactly once, whether it comes from the handshake record,
// an auto-reply handler or serverSends; the final count in run depends on it.
void showMessage(bool fromServer, const PeerMessage& m) {
    ++messagesShown();
    say(messageLine(fromServer, m));
}

// Prints before sending, so the message's line stands above the callback lines it sets off.
// Decoding also has to come first because the bytes are moved into send.
void serverSends(host::ServerPeer& server, host::Bytes bytes) {
    showMessage(true, host::decode(bytes));
    server.send(std::move(bytes));
}

// Prints what the module writes, as it writes it, and answers the two blocking requests on the script.
void watchTheChannel(host::ServerPeer& server) {
    // Covers the whole run of ids from kSyn to kDragCancel, one handler for each, and relies on
    // the ids being consecutive. dragALocalFolderIntoTheSession calls this again to put these
    // handlers back after using its own.
    for (uint8_t id = host::kSyn; id <= host::kDragCancel; ++id)
        server.setAutoReply(id, [](const PeerMessage& m) -> std::optional<host::Bytes> {
            showMessage(false, m);
            std::optional<host::Bytes> reply;
            // The reply repeats the sequence number of the request, which is how it is matched to
            // the waiting call. Effect 1 and result 0 are the values sendRequests later expects
            // from DND_DropStart.
            if (m.id == host::kDropStart) reply = host::encode::dropStartReply(m.seq, 1, 0);
            if (m.id == host::kRegisterFormat)
                reply = host::encode::registerFormatReply(m.seq, 0, {0xD002, 15});
            // Replies returned from a handler do not go through serverSends, so they are shown and
            // counted here.
            if (reply) showMessage(true, host::decode(*reply));
            return reply;
        });
}

// The module's next message with that id, checked against the expectation.
void expectSent(host::ServerPeer& server, uint8_t id, const std::function<bool(const PeerMessage&)>& matches,
                const std::string& expected) {
    // Earlier messages of the same kind must have been taken already, or the wait yields one of
    // those instead. This is why each step below takes what it caused before the next one starts.
    const auto m = server.waitFor(id, kWait);
    // Stops here when nothing came, because the next check dereferences the message.
    if (!check(m.has_value(), std::string("no ") + host::commandName(id) + " reached the server")) return;
    check(matches(*m), "the server received " + messageLine(false, *m) + ", expected " + expected);
}

// ---- the other module --------------------------------------------------------------------------------

// What one callback was given, apart from the context.
struct Seen {
    // A callback fills the fields it has and leaves the others at their defaults. An expectation
    // is written the same way, so a field left out of it is still compared, with zero, empty or
    // null.
    std::string kind{};
    uint32_t seq = 0;
    uint64_t object = 0;
    DWORD keyState = 0, x = 0, y = 0, effect = 0;
    uint32_t result = 0;
    std::vector<uint32_t> formats{};
    HWND window = nullptr;
    // Compares all fields, including those the kind does not carry. The expected DropStart, for
    // instance, names no keyState, and so requires it to be 0.
    bool operator==(const Seen&) const = default;
};

// Prints the fields that the kind carries, going by its name. A new kind of callback needs its
// name added to the conditions below for its fields to show up.
std::string describe(const Seen& s) {
    std::ostringstream out;
    out << s.kind;
    // The three window callbacks have neither a sequence number nor drag data, so the handle is
    // all there is to print.
    if (s.window) {
        out << " window=" << hex(reinterpret_cast<uintptr_t>(s.window));
        return out.str();
    }
    out << " seq=" << s.seq;
    if (s.kind == "DragStart" || s.kind == "DropStart" || s.kind == "DragComplete")
        out << " object=" << hex(s.object);
    if (s.kind == "DragStart" || s.kind == "DropStart")
        out << " keyState=" << s.keyState << " x=" << s.x << " y=" << s.y;
    // The window kinds have already returned, so this leaves the four drag kinds that carry an
    // effect: DragStart, DropStart, SendFeedback and DragComplete.
    if (s.kind != "RegisterFormat" && s.kind != "PotentialDrag") out << " effect=" << s.effect;
    if (s.kind == "DragComplete") out << " result=" << s.result;
    if (s.kind == "RegisterFormat" || s.kind == "DragStart") out << " formats=" << hexList(s.formats);
    return out.str();
}

// Another module of the client: its callbacks print what they are given and take note of it for the
// main thread. They never call back into the module, so the delivery thread is never held up.
class OtherModule {
public:
    // The two thread ids are what expect compares each callback's thread with: callbacks for
    // server messages should run on the delivery thread, those for window events on the main
    // thread.
    OtherModule(DWORD deliveryThread, DWORD mainThread)
        : deliveryThread_(deliveryThread), mainThread_(mainThread) {}

    // The context every callback is registered with.
    void* context() { return this; }

    // Waits for the next callback of that kind; checks its values, its context and its thread.
    void expect(const Seen& wanted, bool onDeliveryThread) {
        // The same mutex guards the list that note fills, so an entry cannot arrive unseen between
        // the search and the wait.
        std::unique_lock lock(mutex_);
        Entry found;
        // The predicate does the work as well as the test: it takes the oldest entry of the wanted
        // kind out of the list. Entries of other kinds stay for their own expect, so callbacks of
        // different kinds may arrive in any order.
        const bool arrived = changed_.wait_for(lock, kWait, [&] {
            for (auto it = seen_.begin(); it != seen_.end(); ++it)
                if (it->seen.kind == wanted.kind) {
                    // Copied before the erase, which invalidates the iterator.
                    found = *it;
                    seen_.erase(it);
                    return true;
                }
            return false;
        });
        // The checks may print, and a callback on the delivery thread should not have to wait for
        // that to add its entry.
        lock.unlock();
        // `found` holds nothing but defaults when the wait timed out, so comparing it would only
        // add misleading failures.
        if (!check(arrived, "no " + wanted.kind + " callback")) return;
        check(found.seen == wanted, "callback " + describe(found.seen) + ", expected " + describe(wanted));
        check(found.contextMatched, wanted.kind + " callback got another context");
        check(found.thread == (onDeliveryThread ? deliveryThread_ : mainThread_),
              wanted.kind + " callback ran on an unexpected thread");
    }

    static void onRegisterFormat(void* context, uint32_t seq, uint8_t count, const uint32_t* formats) {
        Seen s{.kind = "RegisterFormat", .seq = seq};
        // A null list counts as empty whatever the count says: the end then equals the start and
        // nothing is read. The values are copied, as in onDragStart.
        s.formats.assign(formats, formats + (formats ? count : 0));
        note(context, std::move(s));
    }
    static void onPotentialDrag(void* context, uint32_t seq) {
        note(context, {.kind = "PotentialDrag", .seq = seq});
    }
    static void onDragStart(void* context, uint32_t seq, uint64_t object, DWORD keyState, DWORD x, DWORD y,
                            DWORD effect, uint8_t count, const uint32_t* formats) {
        Seen s{.kind = "DragStart",
               .seq = seq,
               .object = object,
               .keyState = keyState,
               .x = x,
               .y = y,
               .effect = effect};
        // The list lives in the received message and is gone once the callback returns.
        s.formats.assign(formats, formats + (formats ? count : 0));
        note(context, std::move(s));
    }
    static void onDropStart(void* context, uint32_t seq, uint64_t object, DWORD keyState, DWORD x, DWORD y,
                            DWORD effect) {
        note(context, {.kind = "DropStart",
                       .seq = seq,
                       .object = object,
                       .keyState = keyState,
                       .x = x,
                       .y = y,
                       .effect = effect});
    }
    static void onSendFeedback(void* context, uint32_t seq, DWORD effect) {
        note(context, {.kind = "SendFeedback", .seq = seq, .effect = effect});
    }
    static void onDragComplete(void* context, uint32_t seq, uint64_t object, DWORD effect, uint32_t result) {
        note(context,
             {.kind = "DragComplete", .seq = seq, .object = object, .effect = effect, .result = result});
    }
    // The window callbacks receive just the handle; seq and the drag fields keep their zero
    // defaults and compare equal to an expectation that omits them.
    static void onMouseLeave(void* context, HWND window) {
        note(context, {.kind = "MouseLeave", .window = window});
    }
    static void onSeamlessWindowCreated(void* context, HWND window) {
        note(context, {.kind = "SeamlessWindowCreated", .window = window});
    }
    static void onSeamlessWindowDestroyed(void* context, HWND window) {
        note(context, {.kind = "SeamlessWindowDestroyed", .window = window});
    }

    // The callbacks find their object through this pointer and not through the context they are
    // given. A wrong context can then be reported as a mismatch instead of being dereferenced. It
    // has to be set before the first callback is registered.
    static OtherModule* instance;

private:
    struct Entry {
        Seen seen;
        bool contextMatched = false;
        DWORD thread = 0;
    };

    // Nothing may leave a callback into the module.
    static void note(void* context, Seen seen) noexcept {
        try {
            OtherModule* self = instance;
            // With no object set there is nowhere to record the call, so it is ignored.
            if (!self) return;
            // The thread id has to be taken here, in the callback itself; by the time expect looks
            // at the entry it runs on the main thread.
            Entry entry{std::move(seen), context == self, GetCurrentThreadId()};
            // Printed before the entry is published, so the callback's line is out before the main
            // thread can act on it and print its next step.
            say("  callback " + describe(entry.seen) + " (" +
                (entry.contextMatched ? "its context" : "another context") + ", " +
                self->threadName(entry.thread) + ")");
            {
                // The lock is held for the insertion alone, not during the printing above, which
                // keeps the delivery thread's wait short.
                std::lock_guard lock(self->mutex_);
                self->seen_.push_back(std::move(entry));
            }
            self->changed_.notify_all();
        } catch (...) {
            // Building or printing the text may throw, for instance for lack of memory. The
            // failure is only counted, since printing another line here could throw again and end
            // the process through noexcept.
            ++failures();
        }
    }

    std::string threadName(DWORD thread) const {
        if (thread == deliveryThread_) return "delivery thread";
        if (thread == mainThread_) return "main thread";
        return "thread " + std::to_string(thread);
    }

    // Fixed at construction, so both ids can be read from any thread without the mutex.
    const DWORD deliveryThread_;
    const DWORD mainThread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Callbacks not yet claimed by expect, in order of arrival; guarded by mutex_.
    std::vector<Entry> seen_;
};

OtherModule* OtherModule::instance = nullptr;

// Prints the outcome of an export and checks it. Success is the default expectation;
// requestAfterClose passes kNotSent, because there the refusal is the right answer.
void result(const std::string& call, int32_t code, int32_t expected = host::dnd::kSuccess) {
    say("  " + call + " -> " + resultText(code));
    check(code == expected, call + " returned " + resultText(code) + ", expected " + resultText(expected));
}

// A window that exists only to have a handle: the module keeps seamless windows by handle alone.
struct WindowDeleter {
    // DestroyWindow works only on the thread that created the window, so an OwnedWindow has to be
    // created and released on the same thread, here the main one. unique_ptr skips the call for a
    // null handle.
    void operator()(HWND window) const { DestroyWindow(window); }
};
using OwnedWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDeleter>;

void registerCallbacks(const host::DndModule& dnd, OtherModule& other) {
    say("-- the other module registers its callbacks");
    // One context serves all nine registrations, so note can test every callback against the same
    // pointer. The callbacks are static members because the exports take plain function pointers.
    void* const ctx = other.context();
    result("DND_AddRegisterFormatCallback",
           dnd.addRegisterFormatCallback(ctx, &OtherModule::onRegisterFormat));
    result("DND_AddPotentialDragCallback", dnd.addPotentialDragCallback(ctx, &OtherModule::onPotentialDrag));
    result("DND_AddDragStartCallback", dnd.addDragStartCallback(ctx, &OtherModule::onDragStart));
    result("DND_AddDropStartCallback", dnd.addDropStartCallback(ctx, &OtherModule::onDropStart));
    result("DND_AddSendFeedbackCallback", dnd.addSendFeedbackCallback(ctx, &OtherModule::onSendFeedback));
    result("DND_AddDragCompleteCallback", dnd.addDragCompleteCallback(ctx, &OtherModule::onDragComplete));
    result("DND_AddMouseLeaveCallback", dnd.addMouseLeaveCallback(ctx, &OtherModule::onMouseLeave));
    result("DND_AddSeamlessWindowCreatedCallback",
           dnd.addSeamlessWindowCreatedCallback(ctx, &OtherModule::onSeamlessWindowCreated));
    result("DND_AddSeamlessWindowDestroyedCallback",
           dnd.addSeamlessWindowDestroyedCallback(ctx, &OtherModule::onSeamlessWindowDestroyed));
}

// ---- the drags ------------------------------------------------------------------------------------

// The remote files the VDXFR.dll double serves for any object of the server.
const std::vector<std::pair<std::wstring, uint64_t>> kRemoteFiles = {{L"report.txt", 4000},
                                                                     {L"photo.raw", 250000}};

// Cuts each wide character to one char, which is right for ASCII text such as the file names used
// here; other characters would not survive.
std::string narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

void serveRemoteFiles() {
    XfrDouble& xfr = XfrDouble::get();
    // Clears what the double held before, so that the list set below is the whole of what it
    // serves.
    xfr.reset();
    std::vector<XfrDoubleFile> files;
    // Bound by reference so that c_str() points into kRemoteFiles, which lasts as long as the
    // process. With a copied pair the pointers would dangle after each round of the loop.
    for (const auto& [name, size] : kRemoteFiles)
        files.push_back({name.c_str(), size, FD_FILESIZE | FD_ATTRIBUTES, FILE_ATTRIBUTE_NORMAL});
    xfr.setFiles(files);
}

// The module's client turns the server's DragStart into a local drag from its source-proxy window; the
// user carries it onto a local folder window (the suite's drop sink), which writes the files.
// The local folder window that takes the remote files; open before the drag starts.
host::DropSink& localFolderWindow() {
    // Created on the first call and kept for the rest of the process. receiveServerCommands makes
    // that first call before it sends the DragStart, and the relay then gets the same window.
    static host::DropSink* sink = new host::DropSink(L"demo", 200, 500);
    return *sink;
}

void relayServerDragToALocalFolder(host::EngineHost& engineHost, host::ServerPeer& server,
                                   const std::function<void()>& serverStartsTheDrag) {
    host::DropSink& sink = localFolderWindow();
    host::RelayedDragScript drag;
    drag.proxy = integration::waitForSourceProxyWindow(5s);
    if (!check(drag.proxy != nullptr, "the module's client shows no source-proxy window")) return;
    // The drag starts where the cursor is: on the session window, as a drag leaving the session would.
    drag.start = {820, 250};
    drag.startDrag = [&] {
        serverStartsTheDrag();
        say("-- the module's client relays that drag as a local one; it is dropped on a local folder window");
    };
    drag.whileDragging = [] {
        say("  engine settings 116 on and off around the synthesised press; the local drag runs");
    };
    drag.to = sink.centre();
    drag.target = &sink;
    const size_t mark = engineHost.engine().requests().size();
    const std::string failed = host::carryRelayedDrag(engineHost.engine(), drag);
    std::optional<PeerMessage> complete;
    if (check(failed.empty(),
              "the relayed drag did not reach the folder window: " + failed + "; " + sink.describe())) {
        complete = server.waitFor(host::kDragComplete, 30s);
    } else {
        // Ended here, so that the rest of the session does not meet it.
        complete = integration::endRelayedDrag(engineHost.engine(), server, mark);
    }
    check(complete && complete->effect == kCopy && complete->result == 0x40100,
          "the DragComplete did not carry effect 1 and DRAGDROP_S_DROP: " + sink.describe());
    // Its feedback was shown as it came; later expectations start after it.
    while (server.waitFor(host::kSendFeedback, 0ms)) {
    }
    if (!failed.empty()) return;
    check(sink.waitExit(30s) == 0, "the folder window did not take the drop: " + sink.describe());
    for (size_t i = 0; i < kRemoteFiles.size(); ++i) {
        const std::wstring path = sink.folder() + L"\\" + kRemoteFiles[i].first;
        const std::string sha = host::sha256OfFile(path);
        say("  written: " + narrow(path) + ", " + std::to_string(kRemoteFiles[i].second) + " bytes, sha256 " +
            sha);
        check(sha == host::sha256OfGenerated(static_cast<uint32_t>(i), kRemoteFiles[i].second),
              narrow(kRemoteFiles[i].first) + " differs from the remote file");
    }
    host::removeTree(sink.folder());
}

// Creates a file of `size` equal bytes, replacing one of the same name. The caller gives each file
// its own letter, so swapped contents show up in the hashes as well as swapped sizes.
void writeFile(const std::wstring& path, size_t size, char fill) {
    const std::string bytes(size, fill);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// Wine's file manager drags a local folder onto the session window; the server pulls every file through
// the data-transfer driver while the drop waits, then answers it.
void dragALocalFolderIntoTheSession(host::EngineHost& engineHost, host::ServerPeer& server) {
    say("-- a local folder of three files is dragged from the file manager onto the session window");
    const std::wstring root = L"C:\\vdtow-demo";
    host::removeTree(root);
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW((root + L"\\holiday").c_str(), nullptr);
    const std::vector<std::pair<std::wstring, size_t>> local = {
        {L"holiday\\day1.txt", 1200}, {L"holiday\\day2.txt", 3400}, {L"holiday\\map.raw", 90000}};
    for (size_t i = 0; i < local.size(); ++i)
        writeFile(root + L"\\" + local[i].first, local[i].second, static_cast<char>('a' + i));
    {
        host::ExplorerFolder folder(root, L"holiday");
        const auto from = folder.itemPoint(L"holiday");
        if (!check(from.has_value(), "the file manager shows no folder \"holiday\"")) return;
        std::atomic<uint32_t> seq{8000};
        std::promise<host::PullResult> pulled;
        std::thread puller;
        // The server answers the drag with copy, and the drop once it has pulled everything.
        server.setAutoReply(host::kDragStart, [&](const PeerMessage& m) -> std::optional<host::Bytes> {
            showMessage(false, m);
            host::Bytes feedback = host::encode::sendFeedback(seq += 2, kCopy);
            showMessage(true, host::decode(feedback));
            return feedback;
        });
        server.setAutoReply(host::kDropStart, [&](const PeerMessage& m) -> std::optional<host::Bytes> {
            showMessage(false, m);
            puller = std::thread([&, m] {
                host::PullResult result = host::pullDroppedObject(engineHost.module(), m.object);
                pulled.set_value(std::move(result));
                serverSends(server, host::encode::dropStartReply(m.seq, kCopy, 0));
            });
            return std::nullopt;
        });
        RECT r{};
        GetWindowRect(engineHost.engine().sessionWindow(), &r);
        // Let go once the server has heard of the drag and its feedback has reached the client.
        const auto serverAnswered = [&]() -> std::string {
            if (!server.waitFor(host::kDragStart, 10s)) return "no DragStart reached the server";
            if (!engineHost.engine().waitIdle(5s)) return "the server's feedback was not delivered";
            return {};
        };
        const std::string notDropped =
            host::dragItemOnto(*from, {(r.left + r.right) / 2, (r.top + r.bottom) / 2},
                               engineHost.engine().sessionDropTarget(), serverAnswered, 20s);
        check(notDropped.empty(),
              "the file manager's drag was not let go of over the session: " + notDropped);
        auto result = pulled.get_future();
        const bool done = result.wait_for(30s) == std::future_status::ready;
        if (puller.joinable()) puller.join(); // it ends once every callback has answered
        watchTheChannel(server);
        if (!check(done, "the server pulled nothing")) return;
        const host::PullResult r2 = result.get();
        check(r2.error.empty(), "the pull failed: " + r2.error);
        for (const auto& item : r2.items) {
            if (item.directory) {
                say("  server pulls folder " + narrow(item.name));
                continue;
            }
            say("  server pulls " + narrow(item.name) + ": " + std::to_string(item.size) + " bytes, sha256 " +
                item.sha256);
            check(item.sha256 == host::sha256OfFile(root + L"\\" + item.name),
                  narrow(item.name) + " differs from the local file");
        }
        check(r2.items.size() == local.size() + 1, "the server did not get the folder and its three files");
    }
    host::removeTree(root);
}

// Both object ids use their upper 32 bits, so an id cut to 32 bits on its way would fail the
// comparisons. They also differ from each other, which exposes a mix-up between the server's
// object and the client's.
constexpr uint64_t kServerObject = 0x00000001'00000a10ull;
constexpr uint64_t kClientObject = 0x00000002'00000b20ull;

void receiveServerCommands(host::EngineHost& engineHost, const host::DndModule& dnd, host::ServerPeer& server,
                           OtherModule& other) {
    say("-- the server sends each command the client can receive");
    const uint32_t registerSeq = server.nextSeq();
    serverSends(server, host::encode::registerFormat(registerSeq, {0xD002, 0xD003, 15}));
    other.expect({.kind = "RegisterFormat", .seq = registerSeq, .formats = {0xD002, 0xD003, 15}}, true);

    const uint32_t potentialSeq = server.nextSeq();
    serverSends(server, host::encode::potentialDrag(potentialSeq));
    other.expect({.kind = "PotentialDrag", .seq = potentialSeq}, true);

    check(localFolderWindow().waitReady(10s), "the local folder window did not open");
    relayServerDragToALocalFolder(engineHost, server, [&] {
        const uint32_t dragSeq = server.nextSeq();
        serverSends(server, host::encode::dragStart(dragSeq, kServerObject, MK_LBUTTON, 640, 360,
                                                    kCopy | kMove, {0xD002, 0xD003, 15}));
        other.expect({.kind = "DragStart",
                      .seq = dragSeq,
                      .object = kServerObject,
                      .keyState = MK_LBUTTON,
                      .x = 640,
                      .y = 360,
                      .effect = kCopy | kMove,
                      .formats = {0xD002, 0xD003, 15}},
                     true);
    });

    const uint32_t dropSeq = server.nextSeq();
    serverSends(server, host::encode::dropStart(dropSeq, kServerObject, 0, 700, 400, kCopy));
    other.expect(
        {.kind = "DropStart", .seq = dropSeq, .object = kServerObject, .x = 700, .y = 400, .effect = kCopy},
        true);

    const uint32_t feedbackSeq = server.nextSeq();
    serverSends(server, host::encode::sendFeedback(feedbackSeq, kCopy));
    other.expect({.kind = "SendFeedback", .seq = feedbackSeq, .effect = kCopy}, true);

    const uint32_t completeSeq = server.nextSeq();
    serverSends(server, host::encode::dragComplete(completeSeq, kServerObject, kCopy, 0));
    other.expect({.kind = "DragComplete", .seq = completeSeq, .object = kServerObject, .effect = kCopy},
                 true);

    expectSent(
        server, host::kRegisterFormatReply,
        [&](const PeerMessage& m) {
            return m.seq == registerSeq && m.status == 0 &&
                   m.formats == std::vector<uint32_t>{15, 0xD002, 0xD003};
        },
        "the module's own client answering with the formats it shares, [0xf,0xd002,0xd003]");

    say("-- the other module answers the server's two requests, from the main thread");
    const uint32_t accepted[] = {0xD002, 15};
    result("DND_RegisterFormatReply(seq=" + std::to_string(registerSeq) + ", status=0, formats=[0xd002,0xf])",
           dnd.registerFormatReply(registerSeq, 0, 2, accepted));
    expectSent(
        server, host::kRegisterFormatReply,
        [&](const PeerMessage& m) {
            return m.seq == registerSeq && m.status == 0 && m.formats == std::vector<uint32_t>{0xD002, 15};
        },
        "the server's seq, status 0 and [0xd002,0xf]");
    result("DND_DropStartReply(seq=" + std::to_string(dropSeq) + ", effect=1, result=0)",
           dnd.dropStartReply(dropSeq, kCopy, 0));
    expectSent(
        server, host::kDropStartReply,
        [&](const PeerMessage& m) { return m.seq == dropSeq && m.effect == kCopy && m.result == 0; },
        "the server's seq, effect 1, result 0");
}

// Goes through the client's requests one by one and checks what reaches the server after each. It
// needs the handlers from watchTheChannel in place, since DND_DropStart and DND_RegisterFormat
// wait for the replies these give.
void sendRequests(const host::DndModule& dnd, host::ServerPeer& server) {
    say("-- the other module drags towards the server");
    result("DND_PotentialDrag()", dnd.potentialDrag());
    expectSent(
        server, host::kPotentialDrag, [](const PeerMessage&) { return true; }, "a PotentialDrag");

    // Also used for DND_RegisterFormat further down, so both calls offer the same three formats.
    const uint32_t formats[] = {0xD002, 0xD003, 15};
    result("DND_DragStart(object=" + hex(kClientObject) + ", formats=[0xd002,0xd003,0xf])",
           dnd.dragStart(kClientObject, MK_LBUTTON, 100, 120, kCopy | kMove, 3, formats));
    expectSent(
        server, host::kDragStart,
        [](const PeerMessage& m) {
            return m.object == kClientObject && m.keyState == MK_LBUTTON && m.x == 100 && m.y == 120 &&
                   m.effect == (kCopy | kMove) && m.formats == std::vector<uint32_t>{0xD002, 0xD003, 15};
        },
        "the object, keyState 1, 100/120, effect 3 and [0xd002,0xd003,0xf]");

    result("DND_SendFeedback(effect=1)", dnd.sendFeedback(kCopy));
    expectSent(
        server, host::kSendFeedback, [](const PeerMessage& m) { return m.effect == kCopy; }, "effect 1");

    // Start values that the scripted reply does not contain, so an output the export leaves
    // unwritten is noticed by the check.
    DWORD effect = 0xFFFF;
    uint32_t dropResult = 0xFFFF;
    int32_t code = 0;
    {
        // The block ends the watchdog right after the call; the checks below do not count against
        // its limit.
        Watchdog watchdog("DND_DropStart", kBlockingLimit);
        code = dnd.dropStart(kClientObject, 0, 150, 160, kCopy, &effect, &dropResult);
    }
    result("DND_DropStart(object=" + hex(kClientObject) + ") blocking", code);
    say("  DND_DropStart returned effect=" + std::to_string(effect) +
        " result=" + std::to_string(dropResult));
    check(effect == kCopy && dropResult == 0, "DND_DropStart did not hand back effect 1, result 0");
    // The request was received while the export was blocking, so this finds a message that has
    // already arrived.
    expectSent(
        server, host::kDropStart,
        [](const PeerMessage& m) {
            return m.object == kClientObject && m.x == 150 && m.y == 160 && m.effect == kCopy;
        },
        "the object, 150/160 and effect 1");

    result("DND_DragComplete(object=" + hex(kClientObject) + ", effect=1, result=0)",
           dnd.dragComplete(kClientObject, kCopy, 0));
    expectSent(
        server, host::kDragComplete,
        [](const PeerMessage& m) { return m.object == kClientObject && m.effect == kCopy && m.result == 0; },
        "the object, effect 1, result 0");

    result("DND_DragCancel()", dnd.dragCancel());
    expectSent(
        server, host::kDragCancel, [](const PeerMessage&) { return true; }, "a DragCancel");

    say("-- the other module registers its formats with the server");
    uint32_t status = 0xFFFF;
    uint32_t* agreed = nullptr;
    uint8_t count = 0;
    {
        Watchdog watchdog("DND_RegisterFormat", kBlockingLimit);
        code = dnd.registerFormat(3, formats, &status, &agreed, &count);
    }
    result("DND_RegisterFormat(formats=[0xd002,0xd003,0xf]) blocking", code);
    // Copied while the memory still belongs to the caller, before DND_FreeMemory releases it. A
    // null pointer gives an empty list.
    const std::vector<uint32_t> agreedList(agreed, agreed + (agreed ? count : 0));
    say("  DND_RegisterFormat returned status=" + std::to_string(status) + " formats=" + hexList(agreedList));
    // The expected values are those the RegisterFormat handler in watchTheChannel answers with:
    // status 0 and {0xD002, 15}, one format fewer than offered.
    check(status == 0 && agreedList == std::vector<uint32_t>{0xD002, 15},
          "DND_RegisterFormat did not hand back status 0 and [0xd002,0xf]");
    expectSent(
        server, host::kRegisterFormat,
        [](const PeerMessage& m) {
            return m.formats == std::vector<uint32_t>{0xD002, 0xD003, 15};
        },
        "[0xd002,0xd003,0xf]");
    // The list came from the module, so it goes back through the module's own export and not
    // through the demo's allocator.
    if (agreed) result("DND_FreeMemory(formats)", dnd.freeMemory(agreed));
}

void reportWindowEvents(const host::DndModule& dnd, host::EngineHost& engineHost, host::ServerPeer& server,
                        OtherModule& other) {
    say("-- the other module reports a seamless window; the engine reports a mouse leave");
    OwnedWindow window(CreateWindowExW(0, L"STATIC", L"notes.txt - Editor", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                       nullptr, nullptr, nullptr));
    if (!check(window != nullptr, "no window to report")) return;
    const HWND hwnd = window.get();
    const std::string handle = hex(reinterpret_cast<uintptr_t>(hwnd));

    const int32_t added = dnd.dispatchSeamlessWindowCreatedEvent(L"notes.txt - Editor", hwnd);
    say("  DND_DispatchSeamlessWindowCreatedEvent(\"notes.txt - Editor\", " + handle + ") -> " +
        std::to_string(added) + (added == 1 ? " (window added)" : " (ignored)"));
    check(added == 1, "the seamless window was not added");
    other.expect({.kind = "SeamlessWindowCreated", .window = hwnd}, false);
    // The client registers the window as a drop target on its source-proxy thread, after the call returned.
    check(integration::waitForDropTarget(hwnd, true, 5s), "the seamless window did not become a drop target");

    const uint32_t status = engineHost.mouseLeave(hwnd);
    say("  engine set-information class 66 (mouse leave " + handle + ") -> status " + std::to_string(status));
    check(status == host::kStatusSuccess, "the mouse-leave notification failed");
    other.expect({.kind = "MouseLeave", .window = hwnd}, false);
    // The mouse left a registered seamless window: the module's own client offers the server a drag, from
    // its source-proxy thread.
    expectSent(
        server, host::kPotentialDrag, [](const PeerMessage&) { return true; }, "a PotentialDrag");

    dnd.dispatchSeamlessWindowDestroyedEvent(hwnd);
    say("  DND_DispatchSeamlessWindowDestroyedEvent(" + handle + ") returned");
    other.expect({.kind = "SeamlessWindowDestroyed", .window = hwnd}, false);
}

// A second client module of the session, talking to the server through the module's DND_ exports.
void playOtherClientModule(host::EngineHost& engineHost, host::ServerPeer& server,
                           const host::DndModule& dnd) {
    // Callbacks stay registered for the life of the process, so their context does too.
    static OtherModule* other = new OtherModule(engineHost.engine().networkThreadId(), GetCurrentThreadId());
    OtherModule::instance = other;
    watchTheChannel(server);

    registerCallbacks(dnd, *other);
    receiveServerCommands(engineHost, dnd, server, *other);
    sendRequests(dnd, server);
    dragALocalFolderIntoTheSession(engineHost, server);
    reportWindowEvents(dnd, engineHost, server, *other);
}

// Once the channel is closed, the other module's requests are refused without reaching the server.
void requestAfterClose(const host::DndModule& dnd, host::ServerPeer& server) {
    say("-- the other module asks again after the close");
    result("DND_PotentialDrag()", dnd.potentialDrag(), host::dnd::kNotSent);
    // Absence can only be shown by waiting, so this gives a stray message 300 ms to turn up. The
    // return code alone would not prove that nothing was sent.
    if (check(server.nothingArrives(host::kPotentialDrag, 300ms),
              "a PotentialDrag reached the server after the close"))
        say("  nothing reached the server");
}

// Joins the ids with commas, so {1, 3} would read "1, 3"; an empty list reads "none".
std::string featureList(const std::vector<uint8_t>& ids) {
    std::string text;
    for (uint8_t id : ids)
        text += (text.empty() ? "" : ", ") + std::to_string(id);
    return text.empty() ? "none" : text;
}

// Takes the module through load, open, handshake, the session and close. A step the later ones
// depend on ends the run with 1 when it fails; other failures are counted and decide the exit code
// at the end.
int run() {
    host::HostOptions options; // bin/vlink_full
    options.engine.visibleWindow = true;
    host::EngineHost engineHost(options);
    // Built on the engine inside engineHost, so it is declared after it and thereby destroyed
    // before it.
    host::ServerPeer server(engineHost.engine());

    if (int status = engineHost.load(); status != 0) {
        say("Load failed: " + std::to_string(status));
        return 1;
    }
    const host::DndModule dnd(engineHost);
    // All missing exports are reported before the run gives up, not just the first.
    for (const auto& name : dnd.missing())
        check(false, "the module does not export " + name);
    if (!dnd.missing().empty()) return 1;

    const uint32_t openStatus = engineHost.open();
    say("open: status " + std::to_string(openStatus) + ", channel " +
        std::to_string(engineHost.engine().options().channelNumber));
    if (openStatus != host::kStatusSuccess) return 1;

    say("-- handshake");
    server.startHandshake();
    // The handshake is complete once the module has asked for the session window after the Com.
    const int com = engineHost.engine().waitForRequest(
        0, [](const host::EngineRequest& r) { return r.infoClass == host::kClassSessionWindow; }, 5s);
    // Lets outstanding work finish before the traffic is read, so that the loop below prints the
    // whole handshake.
    engineHost.engine().waitIdle(5s);
    std::vector<uint8_t> negotiated;
    for (const auto& t : server.traffic()) {
        const PeerMessage m = host::decode(t.bytes);
        showMessage(t.fromServer, m);
        // The features in the server's Com are taken as the negotiated set.
        if (t.fromServer && m.id == host::kCom) negotiated = m.capIds();
    }
    say("negotiated features: " + featureList(negotiated));
    // Tested after the trace is printed, so a handshake that stalls still shows how far it came. A
    // negative value means that the awaited request was not seen.
    if (!check(com >= 0, "the module did not complete the handshake")) return 1;
    result("DND_IsSupported()", dnd.isSupported());
    // The client has started: its source-proxy window appears, the session window goes to a known place,
    // and the remote files are ready.
    check(host::pollUntil([] { return FindWindowW(L"TslDnDSourceProxy", nullptr) != nullptr; }, 5s),
          "the module's client did not start");
    // The fixed place matters to receiveServerCommands, which puts the cursor at (820, 250): 620 +
    // 400 / 2 and 100 + 300 / 2, the middle of this window.
    SetWindowPos(engineHost.engine().sessionWindow(), HWND_TOP, 620, 100, 400, 300, SWP_SHOWWINDOW);
    serveRemoteFiles();

    playOtherClientModule(engineHost, server, dnd);
    // Waits for remaining engine work before the close, so that late messages still belong to the
    // open session.
    engineHost.engine().waitIdle(5s);
    say("maximum data size: " + std::to_string(engineHost.maxDataSize()));

    const uint32_t closeStatus = engineHost.close();
    say("close: status " + std::to_string(closeStatus));
    check(closeStatus == host::kStatusSuccess, "the close failed");
    requestAfterClose(dnd, server);

    // Read after the close and the refused request, so the comparison covers the whole run.
    const size_t crossed = server.traffic().size();
    check(crossed == messagesShown(), std::to_string(crossed) + " messages crossed the channel but " +
                                          std::to_string(messagesShown()) + " were shown");
    say(failures() == 0 ? "demo: everything happened as expected"
                        : "demo: " + std::to_string(failures()) + " thing(s) did not happen as expected");
    return failures() == 0 ? 0 : 1;
}

} // namespace

int main() {
    // Exceptions from the host classes or the standard library end up here and give exit code 1,
    // with a line saying what happened.
    try {
        return run();
    } catch (const std::exception& e) {
        say(std::string("demo failed: ") + e.what());
        return 1;
    }
}
