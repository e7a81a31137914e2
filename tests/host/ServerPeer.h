#pragma once
// The server's end of the channel: plays its side of the handshake, records every message the module
// sent, answers requests on a script, and sends any record (or raw bytes) towards the module.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "host/EngineDouble.h"
#include "host/PeerWire.h"

namespace host {

// One message that crossed the channel, in either direction.
struct Traffic {
    bool fromServer = false;
    Bytes bytes;
};

class ServerPeer {
public:
    // Produces the bytes to answer a received message with, or nothing.
    using AutoReply = std::function<std::optional<Bytes>(const PeerMessage&)>;

    explicit ServerPeer(EngineDouble& engine);
    ~ServerPeer();
    ServerPeer(const ServerPeer&) = delete;
    ServerPeer& operator=(const ServerPeer&) = delete;

    // Sends "DNDSyn" with the list; the module's "DNDAck" is then answered with "DNDCom".
    void startHandshake(const std::vector<uint8_t>& ids = {1, 2, 3, 4, 5, 6, 7});
    // The Com answers the Ack with this list instead of the Ack's own; nullopt goes back to the Ack's list.
    void setComList(std::optional<std::vector<Capability>> caps);
    void setAnswerAck(bool answer);

    // Scripted replies per received command id.
    void setAutoReply(uint8_t commandId, AutoReply reply);
    void clearAutoReplies();
    void answerDropStart(uint32_t effect, uint32_t result);
    void answerRegisterFormat(uint32_t status, const std::vector<uint32_t>& formats);
    // Answers each DropStart and RegisterFormat of the module that the server has not answered yet, with no
    // effect or no formats: a test that failed before its answer would leave the module's blocking request,
    // and the thread that it holds, waiting into the tests after it. How many it answered.
    size_t answerWaitingRequests();

    // Towards the module, through the engine's delivery thread.
    void send(Bytes bytes);
    void sendSync(const Bytes& bytes); // on the calling thread
    uint32_t nextSeq();

    // Received from the module.
    std::vector<PeerMessage> received() const;
    // The next message with that id not yet returned by waitFor.
    std::optional<PeerMessage> waitFor(uint8_t commandId, std::chrono::milliseconds timeout);
    // Nothing with that id arrives within the time.
    bool nothingArrives(uint8_t commandId, std::chrono::milliseconds within);
    size_t receivedCount() const;
    void clearReceived();

    std::vector<Traffic> traffic() const;

private:
    void onWrite(const Bytes& bytes);
    void recordSent(const Bytes& bytes);
    uint32_t takeSeqLocked(); // under mutex_

    EngineDouble& engine_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<PeerMessage> received_;
    std::vector<bool> consumed_;
    std::vector<Traffic> traffic_;
    std::map<uint8_t, AutoReply> autoReplies_;
    std::set<std::pair<uint8_t, uint32_t>>
        waiting_; // the module's blocking requests not yet answered: id, seq
    std::optional<std::vector<Capability>> comList_;
    bool answerAck_ = true;
    uint32_t seq_ = 100;
};

} // namespace host
