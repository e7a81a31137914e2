// Command, reply and policy exports of the DND_ interface.
#include <cstdlib>
#include <memory>

#include "channel/Factories.h"
#include "diagnostics/Trace.h"
#include "protocol/DNDRegistry.h"
#include "protocol/DndApi.h"
#include "protocol/InvokeGuarded.h"

namespace {

// For operations that return false when the engine did not send; failures that throw do not pass
// through here.
DNDResultCode sentOrNot(bool sent) {
    return sent ? DND_RESULT_SUCCESS : DND_RESULT_NOT_SENT;
}

// The channel is created before the protocol, as at the driver's open.
template <class Operation> auto onChannel(Operation&& operation) {
    // Fetched in a statement of its own because C++ does not fix the order in which a call's
    // arguments are evaluated; inside the call below, the protocol could come first.
    IDNDVirtualChannel* const channel = theChannel();
    return operation(*theProtocol(), channel);
}

// Matches the malloc in DNDProtocol::RegisterFormat; the default deleter would call delete on that
// block.
struct FreeDeleter {
    void operator()(uint32_t* block) const { std::free(block); }
};

} // namespace

extern "C" DNDResultCode DND_IsSupported(void) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DndInterface, 10, traceMessage);
    return invokeGuarded([] {
        const bool negotiated = theProtocol()->IsSupported().first;
        // The policy is read whatever the server negotiated; the user's only when the machine allows it.
        const bool allowed = DNDRegistry::IsMachineEnabled() && DNDRegistry::IsUserEnabled();
        // The && binds tighter than the conditional, so both answers must be true for success.
        return negotiated && allowed ? DND_RESULT_SUCCESS : DND_RESULT_NOT_SUPPORTED;
    });
}

extern "C" DNDResultCode DND_RegisterFormat(uint8_t count, const uint32_t* formats, uint32_t* outStatus,
                                            uint32_t** outFormats, uint8_t* outCount) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DndInterface, 25, traceMessage);
    // At least one format is required here, unlike in a reply or a drag start, where a count of 0
    // is accepted.
    if (count == 0 || formats == nullptr || outStatus == nullptr || outFormats == nullptr ||
        outCount == nullptr) {
        return DND_RESULT_INVALID_ARGUMENT;
    }
    // Exceptions become result codes inside invokeGuarded, so none crosses the C boundary. A
    // missing feature, for example, throws DNDEx with code 6 and comes back as
    // DND_RESULT_NOT_SUPPORTED.
    return invokeGuarded([=] {
        // The reply lands in locals first: the caller's out-arguments are written on success only.
        uint32_t status = 0;
        uint32_t* replyFormats = nullptr;
        uint8_t replyCount = 0;
        const bool sent = onChannel([&](IDNDProtocol& protocol, IDNDVirtualChannel* channel) {
            return protocol.RegisterFormat(channel, count, formats, &status, &replyFormats, &replyCount);
        });
        // Takes ownership before the result is tested, so the block is freed on any way out that
        // does not reach release(). When nothing was sent the pointer is still null and nothing is
        // freed.
        std::unique_ptr<uint32_t, FreeDeleter> block(replyFormats);
        if (!sent) {
            return DND_RESULT_NOT_SENT;
        }
        *outStatus = status;
        *outCount = replyCount;
        *outFormats = block.release();
        return DND_RESULT_SUCCESS;
    });
}

extern "C" DNDResultCode DND_RegisterFormatReply(uint32_t seq, uint32_t status, uint8_t count,
                                                 const uint32_t* formats) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DndInterface, 26, traceMessage);
    // A null list is accepted with a count of 0, which is how an empty reply is expressed.
    if (count != 0 && formats == nullptr) {
        return DND_RESULT_INVALID_ARGUMENT;
    }
    return invokeGuarded([=] {
        // The reply method returns nothing and does not look at the enabled state, so
        // DND_RESULT_NOT_SENT cannot come from here; a failure shows up as an exception.
        onChannel([=](IDNDProtocol& protocol, IDNDVirtualChannel* channel) {
            protocol.RegisterFormatReply(channel, seq, status, count, formats);
        });
        return DND_RESULT_SUCCESS;
    });
}

extern "C" DNDResultCode DND_PotentialDrag(void) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DndInterface, 27, traceMessage);
    return invokeGuarded([] {
        return sentOrNot(onChannel([](IDNDProtocol& protocol, IDNDVirtualChannel* channel) {
            return protocol.PotentialDrag(channel);
        }));
    });
}

extern "C" DNDResultCode DND_DragStart(uint64_t object, DWORD keyState, DWORD x, DWORD y, DWORD effect,
                                       uint8_t count, const uint32_t* formats) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DndInterface, 28, traceMessage);
    // A drag may be announced without formats; only a nonzero count with a null list is refused.
    if (count != 0 && formats == nullptr) {
        return DND_RESULT_INVALID_ARGUMENT;
    }
    return invokeGuarded([=] {
        return sentOrNot(onChannel([=](IDNDProtocol& protocol, IDNDVirtualChannel* channel) {
            return protocol.DragStart(channel, object, keyState, x, y, effect, count, formats);
        }));
    });
}

// Success means that the cancel was handed to the channel; no confirmation from the server is
// awaited.
extern "C" DNDResultCode DND_DragCancel(void) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DndInterface, 29, traceMessage);
    return invokeGuarded([] {
        return sentOrNot(onChannel([](IDNDProtocol& protocol, IDNDVirtualChannel* channel) {
            return protocol.DragCancel(channel);
        }));
    });
}

extern "C" DNDResultCode DND_DropStart(uint64_t object, DWORD keyState, DWORD x, DWORD y, DWORD effect,
                                       DWORD* outEffect, uint32_t* outResult) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DndInterface, 30, traceMessage);
    if (outEffect == nullptr || outResult == nullptr) {
        return DND_RESULT_INVALID_ARGUMENT;
    }
    return invokeGuarded([=] {
        // The protocol writes through uint32_t pointers, while outEffect points to a DWORD, which
        // is a different type of the same size. The local bridges the two and keeps the caller's
        // variable untouched on failure.
        uint32_t replyEffect = 0;
        uint32_t replyResult = 0;
        const bool sent = onChannel([&](IDNDProtocol& protocol, IDNDVirtualChannel* channel) {
            return protocol.DropStart(channel, object, keyState, x, y, effect, &replyEffect, &replyResult);
        });
        // Also reached when the request did go out but a disconnect ended the wait, so this code
        // does not prove that the server saw no drop.
        if (!sent) {
            return DND_RESULT_NOT_SENT;
        }
        *outEffect = replyEffect;
        *outResult = replyResult;
        return DND_RESULT_SUCCESS;
    });
}

// Pass the seq that the drop start callback received; the server matches the answer to its request
// by that number.
extern "C" DNDResultCode DND_DropStartReply(uint32_t seq, DWORD effect, uint32_t result) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DndInterface, 31, traceMessage);
    return invokeGuarded([=] {
        onChannel([=](IDNDProtocol& protocol, IDNDVirtualChannel* channel) {
            protocol.DropStartReply(channel, seq, effect, result);
        });
        return DND_RESULT_SUCCESS;
    });
}

// A disabled engine gives DND_RESULT_NOT_SENT, but a feature that was not negotiated gives
// DND_RESULT_NOT_SUPPORTED, since that test comes first.
extern "C" DNDResultCode DND_SendFeedback(DWORD effect) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DndInterface, 32, traceMessage);
    return invokeGuarded([=] {
        return sentOrNot(onChannel([=](IDNDProtocol& protocol, IDNDVirtualChannel* channel) {
            return protocol.SendFeedback(channel, effect);
        }));
    });
}

extern "C" DNDResultCode DND_DragComplete(uint64_t object, DWORD effect, uint32_t result) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DndInterface, 33, traceMessage);
    return invokeGuarded([=] {
        return sentOrNot(onChannel([=](IDNDProtocol& protocol, IDNDVirtualChannel* channel) {
            return protocol.DragComplete(channel, object, effect, result);
        }));
    });
}

extern "C" DNDResultCode DND_FreeMemory(void* memory) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DndInterface, 34, traceMessage);
    // Null is reported as an error, although std::free would accept it. A caller that received an
    // empty format list holds a null pointer and has nothing to release.
    if (memory == nullptr) {
        return DND_RESULT_INVALID_ARGUMENT;
    }
    // Frees with the same runtime that allocated the block. A caller built against another C
    // runtime must use this export and not its own free, as the heaps may differ.
    std::free(memory);
    return DND_RESULT_SUCCESS;
}
