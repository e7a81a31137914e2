/*
 * Plays the engine's side of the conversation with a module and records everything the module asks
 * or writes. Queries and sets enter through two procedures in a table reached from the link
 * record, go through answer() and, if neither scripted to fail nor malformed, are answered by
 * answerClass(). That exchange stores the module's callback, which deliveries then call on the UI,
 * network or calling thread. One mutex guards the records and scripts, and one condition variable
 * wakes the waiting methods. The module's callback and the write sink run without that mutex, so
 * they may call back into this object.
 */
#include "host/EngineDouble.h"

#include <atomic>
#include <cstring>
#include <string>

namespace host {
namespace {

// The write function gets only the low half of the write context, too little for a pointer.
std::atomic<EngineDouble*> currentEngine{nullptr};

// Positions in the eight-entry procedure table; the other six entries stay null.
constexpr size_t kQueryIndex = 6;
constexpr size_t kSetIndex = 7;

// Block sizes the engine needs before it answers a class.
uint32_t neededBlock(uint32_t infoClass) {
    switch (infoClass) {
    case kClassChannelNumber:
        return 16;
    case kClassRegisterReceiver:
        return 80;
    case kClassWriteFunction:
        return 40;
    case kClassFinalChannelSetting:
        return 16;
    case kClassSessionWindow:
        return 40;
    default:
        return 0;
    }
}

// Distinct from a scripted failure, whose status the test picks itself.
constexpr uint32_t kEngineRefused = 0x7001; // a malformed request from the module

// Treats the range of classes as contiguous, both ends included; a query of the same class does
// not count as a setting.
bool isClientSetting(const EngineRequest& request) {
    return request.isSet && request.infoClass >= kClassDndEnabled &&
           request.infoClass <= kClassIgnoreSimulatedMouse;
}

EngineSetting settingOf(const EngineRequest& request) {
    EngineSetting setting;
    setting.infoClass = request.infoClass;
    setting.blockLength = request.blockLength;
    setting.recordLength = request.recordLength;
    setting.threadId = request.threadId;
    // A block of another length is recorded with the value 0xFFFFFFFF, which no setting carries.
    setting.value = request.block.size() == 4 ? readU32(request.block.data(), 0) : 0xFFFFFFFFu;
    return setting;
}

} // namespace

EngineDouble::EngineDouble(EngineOptions options) : options_(options) {
    procedures_.fill(nullptr);
    procedures_[kQueryIndex] = reinterpret_cast<void*>(&EngineDouble::queryProcedure);
    procedures_[kSetIndex] = reinterpret_cast<void*>(&EngineDouble::setProcedure);
    setNullProcedureTable(options_.nullProcedureTable);
    // The context is this object's address; the procedures get it back as their first argument and
    // cast it to find the engine.
    writeLe<uint64_t>(link_.data(), engine_link::context, engineContext());
    ui_ = std::make_unique<UiThread>(options_.visibleWindow);
    network_ = std::make_unique<NetworkThread>();
    // Set last, when the threads exist. The newest engine receives the writes, since the write
    // function has no way to tell engines apart.
    currentEngine = this;
}

EngineDouble::~EngineDouble() {
    // Queued deliveries hold a pointer to this object, so they get up to ten seconds to finish
    // before it goes.
    waitIdle(std::chrono::seconds(10));
    EngineDouble* self = this;
    // Clears the pointer only if it still names this engine; a newer one that has taken over stays
    // current.
    currentEngine.compare_exchange_strong(self, nullptr);
    network_.reset();
    ui_.reset();
}

void EngineDouble::setNullProcedureTable(bool null) {
    // The null case leaves the table itself intact, so a later call with false restores it.
    writeLe<void*>(link_.data(), engine_link::procedures, null ? nullptr : procedures_.data());
}

void EngineDouble::setDeliverOnUiThread(bool onUi) {
    std::lock_guard lock(mutex_);
    options_.deliverOnUiThread = onUi;
}

void EngineDouble::setReceiveSize(uint16_t size) {
    std::lock_guard lock(mutex_);
    options_.receiveSize = size;
}

// Stays in force for every later request of the class until clearFailures; a second call for the
// same class replaces the status.
void EngineDouble::failClass(uint32_t infoClass, uint32_t status) {
    std::lock_guard lock(mutex_);
    failures_[infoClass] = status;
}

void EngineDouble::clearFailures() {
    std::lock_guard lock(mutex_);
    failures_.clear();
    failingWrites_ = 0;
}

std::vector<EngineRequest> EngineDouble::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void EngineDouble::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// The condition is tested before the first wait, so a request already recorded returns at once.
// The index counts from the start of the list: with from = 3 and a match in the sixth request the
// result is 5. match runs with the mutex held and must not call methods that lock it.
int EngineDouble::waitForRequest(size_t from, const std::function<bool(const EngineRequest&)>& match,
                                 std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    int found = -1;
    changed_.wait_for(lock, timeout, [&] {
        for (size_t i = from; i < requests_.size(); ++i)
            if (match(requests_[i])) {
                found = static_cast<int>(i);
                return true;
            }
        return false;
    });
    return found;
}

std::vector<EngineSetting> EngineDouble::settings(size_t from) const {
    std::lock_guard lock(mutex_);
    std::vector<EngineSetting> found;
    for (size_t i = from; i < requests_.size(); ++i)
        if (isClientSetting(requests_[i])) found.push_back(settingOf(requests_[i]));
    return found;
}

std::optional<EngineSetting> EngineDouble::waitForSetting(size_t from, uint32_t infoClass,
                                                          std::chrono::milliseconds timeout) const {
    const int index = waitForRequest(
        from, [infoClass](const EngineRequest& r) { return isClientSetting(r) && r.infoClass == infoClass; },
        timeout);
    if (index < 0) return std::nullopt;
    // The wait has released the mutex by now and the index refers to the same list, so
    // clearRequests must not run in between.
    std::lock_guard lock(mutex_);
    return settingOf(requests_[static_cast<size_t>(index)]);
}

DataArrivalCallback EngineDouble::callback() const {
    std::lock_guard lock(mutex_);
    return callback_;
}

void* EngineDouble::registeredDriverRecord() const {
    std::lock_guard lock(mutex_);
    return registeredDriverRecord_;
}

bool EngineDouble::writeContextMatched() const {
    std::lock_guard lock(mutex_);
    return writeContextMatched_;
}

EngineWriteFunction EngineDouble::writeFunction() {
    return &EngineDouble::write;
}

// With count 2 the next two writes return the status and the third succeeds again. Failing writes
// are still recorded.
void EngineDouble::failNextWrites(int count, uint32_t status) {
    std::lock_guard lock(mutex_);
    failingWrites_ = count;
    failingStatus_ = status;
}

std::vector<WriteCall> EngineDouble::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

void EngineDouble::clearWrites() {
    std::lock_guard lock(mutex_);
    writes_.clear();
}

void EngineDouble::setWriteSink(WriteSink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void EngineDouble::deliver(Bytes bytes) {
    deliverOnChannel(std::move(bytes), options_.channelNumber);
}

void EngineDouble::deliverOnChannel(Bytes bytes, uint16_t channel) {
    bool onUi;
    {
        std::lock_guard lock(mutex_);
        // Counted before the task is posted; otherwise waitIdle could see zero while a delivery is
        // on its way.
        ++pendingDeliveries_;
        onUi = options_.deliverOnUiThread;
    }
    auto task = [this, bytes = std::move(bytes), channel] { deliveryTask(bytes, channel); };
    if (onUi)
        ui_->post(std::move(task));
    else
        network_->post(std::move(task));
}

// Bypasses both threads and returns after the callback has, but is counted like the queued
// deliveries.
void EngineDouble::deliverSync(const Bytes& bytes, uint16_t channel) {
    {
        std::lock_guard lock(mutex_);
        ++pendingDeliveries_;
    }
    deliveryTask(bytes, channel);
}

void EngineDouble::deliveryTask(Bytes bytes, uint16_t channel) {
    // callback() copies the pointer under the mutex and releases it, so the module can query or
    // write from inside the call. With nothing registered the bytes are dropped, yet the delivery
    // still counts as done.
    DataArrivalCallback target = callback();
    if (target) target(engineContext(), channel, bytes.data(), static_cast<uint16_t>(bytes.size()));
    std::lock_guard lock(mutex_);
    --pendingDeliveries_;
    ++deliveriesDone_;
    changed_.notify_all();
}

// Must not be called from within a delivery, whose own count drops only after the callback
// returns.
bool EngineDouble::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return pendingDeliveries_ == 0; });
}

size_t EngineDouble::deliveriesDone() const {
    std::lock_guard lock(mutex_);
    return deliveriesDone_;
}

uint32_t EngineDouble::queryProcedure(uint64_t context, void* record, uint16_t* length) {
    return reinterpret_cast<EngineDouble*>(context)->answer(false, record, length);
}

uint32_t EngineDouble::setProcedure(uint64_t context, void* record, uint16_t* length) {
    return reinterpret_cast<EngineDouble*>(context)->answer(true, record, length);
}

// Runs on the module's calling thread. Each request is recorded whatever its outcome, a null
// record too, which leaves only its kind, thread and length.
uint32_t EngineDouble::answer(bool isSet, void* record, uint16_t* length) {
    EngineRequest request;
    request.isSet = isSet;
    request.threadId = GetCurrentThreadId();
    request.recordLength = length ? *length : 0;
    if (!record) {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        changed_.notify_all();
        return kEngineRefused;
    }
    request.infoClass = readU32(record, information_record::infoClass);
    request.blockLength = readU32(record, information_record::blockLength);
    auto* block = static_cast<uint8_t*>(readPtr(record, information_record::block));
    request.hadBlock = block != nullptr;
    // Copied before the answer is written into the same memory, so the record shows what the
    // module sent.
    if (block) request.block.assign(block, block + request.blockLength);
    // The first eight bytes hold a pointer to the name, so a shorter block is not read for it.
    if (request.infoClass == kClassChannelNumber && block && request.blockLength >= 8) {
        const char* name = static_cast<const char*>(readPtr(block, 0));
        if (name) request.name = name;
    }

    uint32_t status = kStatusSuccess;
    {
        // The lock ends with this scope because answerClass takes the same mutex, which is not
        // recursive.
        std::lock_guard lock(mutex_);
        auto failure = failures_.find(request.infoClass);
        if (failure != failures_.end()) status = failure->second;
    }
    if (status == kStatusSuccess) {
        // A block of 79 bytes for the receiver class is refused and one of 80 accepted. Classes
        // without a listed size need 0, so they pass even without a block.
        if (request.blockLength < neededBlock(request.infoClass) ||
            (neededBlock(request.infoClass) && !block))
            status = kEngineRefused;
        else if (request.infoClass == kClassChannelNumber && request.name != "TSLDND")
            status = kEngineRefused;
        else
            status = answerClass(request.infoClass, block, request.blockLength);
    }
    // Recorded after the answer: whoever waits for the request finds its effects, such as the
    // stored callback, already in place.
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    changed_.notify_all();
    return status;
}

// Relies on answer() having checked block and length, since it reads and writes at fixed offsets.
// Unlisted classes succeed and leave the block untouched.
uint32_t EngineDouble::answerClass(uint32_t infoClass, uint8_t* block, uint32_t) {
    std::lock_guard lock(mutex_);
    switch (infoClass) {
    case kClassChannelNumber:
        writeLe<uint16_t>(block, 8, options_.channelNumber);
        break;
    case kClassRegisterReceiver:
        // Offsets 8 and 16 are the module's input; 24 and 64 are filled in for it.
        registeredDriverRecord_ = readPtr(block, 8);
        callback_ = reinterpret_cast<DataArrivalCallback>(readPtr(block, 16));
        writeLe<uint64_t>(block, 24, options_.writeContext);
        writeLe<uint16_t>(block, 64, options_.receiveSize);
        break;
    case kClassWriteFunction:
        writeLe<void*>(block, 8, reinterpret_cast<void*>(&EngineDouble::write));
        break;
    case kClassFinalChannelSetting:
        // Compares all 64 bits with the context handed out at registration; a mismatch is
        // remembered for the test and refused.
        writeContextMatched_ = readU64(block, 0) == options_.writeContext;
        if (!writeContextMatched_) return kEngineRefused;
        break;
    case kClassSessionWindow:
        writeLe<uint64_t>(block, 0, reinterpret_cast<uint64_t>(ui_->window()));
        break;
    default:
        break;
    }
    return kStatusSuccess;
}

uint32_t EngineDouble::write(uint32_t context, uint16_t channel, const uint8_t* bytes, uint16_t length,
                             uint64_t r1, uint32_t r2) {
    EngineDouble* self = currentEngine.load();
    if (!self) return kEngineRefused;
    // The context is recorded unchecked: of the default 0x5A5A5A5A0000C0DE a test sees 0x0000C0DE
    // here. The bytes are copied because the caller's buffer is only lent for the call.
    WriteCall call{context, channel,        Bytes(bytes, bytes + length), r1,
                   r2,      kStatusSuccess, GetCurrentThreadId()};
    WriteSink sink;
    {
        std::lock_guard lock(self->mutex_);
        if (self->failingWrites_ > 0) {
            --self->failingWrites_;
            call.status = self->failingStatus_;
        } else {
            // Taken only for a write that succeeds, so the sink never sees a failing one.
            sink = self->sink_;
        }
        self->writes_.push_back(call);
        self->changed_.notify_all();
    }
    // Called on the writing thread after the mutex is released, so a sink can answer with a
    // delivery straight away.
    if (sink) sink(call.bytes);
    return call.status;
}

} // namespace host
