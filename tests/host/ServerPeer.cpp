#include "host/ServerPeer.h"

namespace host {

ServerPeer::ServerPeer(EngineDouble& engine) : engine_(engine) {
    engine_.setWriteSink([this](const Bytes& bytes) { onWrite(bytes); });
}

// The sink holds a pointer to this object, so it is removed first; waiting before that would let
// further writes come in.
ServerPeer::~ServerPeer() {
    engine_.setWriteSink(nullptr);
    engine_.waitIdle(std::chrono::seconds(10));
}

void ServerPeer::startHandshake(const std::vector<uint8_t>& ids) {
    send(encode::syn(nextSeq(), capabilities(ids)));
}

void ServerPeer::setComList(std::optional<std::vector<Capability>> caps) {
    std::lock_guard lock(mutex_);
    comList_ = std::move(caps);
}

void ServerPeer::setAnswerAck(bool answer) {
    std::lock_guard lock(mutex_);
    answerAck_ = answer;
}

// Replaces an earlier reply for the same id. The function runs while mutex_ is held, so it must
// not call methods of this peer that lock, such as nextSeq.
void ServerPeer::setAutoReply(uint8_t commandId, AutoReply reply) {
    std::lock_guard lock(mutex_);
    autoReplies_[commandId] = std::move(reply);
}

void ServerPeer::clearAutoReplies() {
    std::lock_guard lock(mutex_);
    autoReplies_.clear();
}

void ServerPeer::answerDropStart(uint32_t effect, uint32_t result) {
    setAutoReply(kDropStart, [effect, result](const PeerMessage& m) -> std::optional<Bytes> {
        return encode::dropStartReply(m.seq, effect, result);
    });
}

void ServerPeer::answerRegisterFormat(uint32_t status, const std::vector<uint32_t>& formats) {
    setAutoReply(kRegisterFormat, [status, formats](const PeerMessage& m) -> std::optional<Bytes> {
        return encode::registerFormatReply(m.seq, status, formats);
    });
}

void ServerPeer::recordSent(const Bytes& bytes) {
    const PeerMessage message = decode(bytes);
    std::lock_guard lock(mutex_);
    traffic_.push_back({true, bytes});
    if (message.id == kDropStartReply) waiting_.erase({kDropStart, message.seq});
    if (message.id == kRegisterFormatReply) waiting_.erase({kRegisterFormat, message.seq});
}

size_t ServerPeer::answerWaitingRequests() {
    std::set<std::pair<uint8_t, uint32_t>> waiting;
    {
        std::lock_guard lock(mutex_);
        waiting = waiting_;
    }
    for (const auto& [id, seq] : waiting)
        send(id == kDropStart ? encode::dropStartReply(seq, 0, 0) : encode::registerFormatReply(seq, 1, {}));
    return waiting.size();
}

void ServerPeer::send(Bytes bytes) {
    recordSent(bytes);
    engine_.deliver(std::move(bytes));
}

void ServerPeer::sendSync(const Bytes& bytes) {
    recordSent(bytes);
    engine_.deliverSync(bytes, engine_.options().channelNumber);
}

// Hands out 100, 102, 104 and so on; the caller must hold mutex_.
uint32_t ServerPeer::takeSeqLocked() {
    const uint32_t seq = seq_;
    seq_ += 2; // the server's own numbers are even, the module's odd
    return seq;
}

uint32_t ServerPeer::nextSeq() {
    std::lock_guard lock(mutex_);
    return takeSeqLocked();
}

void ServerPeer::onWrite(const Bytes& bytes) {
    PeerMessage message = decode(bytes);
    std::optional<Bytes> reply;
    {
        std::lock_guard lock(mutex_);
        received_.push_back(message);
        consumed_.push_back(false);
        if (message.id == kDropStart || message.id == kRegisterFormat)
            waiting_.insert({message.id, message.seq});
        traffic_.push_back({false, bytes});
        if (message.wellFormed()) {
            auto scripted = autoReplies_.find(message.id);
            if (scripted != autoReplies_.end()) {
                reply = scripted->second(message);
            } else if (message.id == kAck && answerAck_) {
                reply = encode::com(takeSeqLocked(), comList_ ? *comList_ : message.caps);
            }
        }
    }
    // Replies travel back through the delivery thread, never inside the module's own write. Queued before
    // the message is told of, so that whoever waited for it and then for the engine to be idle finds the
    // reply delivered.
    if (reply) send(std::move(*reply));
    arrived_.notify_all();
}

std::vector<PeerMessage> ServerPeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::optional<PeerMessage> ServerPeer::waitFor(uint8_t commandId, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<PeerMessage> found;
    // The condition is tested before the first wait, so a message that came earlier is found at
    // once. Marking it consumed makes the next call with this id move on to a later one.
    arrived_.wait_for(lock, timeout, [&] {
        for (size_t i = 0; i < received_.size(); ++i)
            if (!consumed_[i] && received_[i].id == commandId) {
                consumed_[i] = true;
                found = received_[i];
                return true;
            }
        return false;
    });
    return found;
}

bool ServerPeer::nothingArrives(uint8_t commandId, std::chrono::milliseconds within) {
    return !waitFor(commandId, within).has_value();
}

size_t ServerPeer::receivedCount() const {
    std::lock_guard lock(mutex_);
    return received_.size();
}

// Both lists are indexed together and must be emptied together. The traffic record stays.
void ServerPeer::clearReceived() {
    std::lock_guard lock(mutex_);
    received_.clear();
    consumed_.clear();
}

std::vector<Traffic> ServerPeer::traffic() const {
    std::lock_guard lock(mutex_);
    return traffic_;
}

} // namespace host
