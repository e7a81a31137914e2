// Timed run under Wine: the cost of a trace site while tracing is off, and the receive path of one
// message through the dispatcher with the protocol as its listener. Prints figures; asserts nothing.
#include <chrono>
#include <cstdio>
#include <vector>

#include "channel/DNDCommandDispatcher.h"
#include "channel/Factories.h"
#include "channel/wire/Builders.h"
#include "diagnostics/Trace.h"

namespace {

template <class Body> double nanosecondsPerCall(int iterations, Body&& body) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i)
        body(i);
    auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / iterations;
}

} // namespace

int main() {
    constexpr int iterations = 2'000'000;
    volatile uint32_t sink = 0;
    double disabledSite = nanosecondsPerCall(iterations, [&](int i) {
        DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::Channel, 10, traceMessage_u,
                  static_cast<uint32_t>(i));
        sink = sink + 1;
    });
    std::printf("trace site, tracing off:            %8.2f ns\n", disabledSite);

    DNDCommandDispatcher* dispatcher = DNDCommandDispatcherFactory::GetInstance()->create();
    dispatcher->AddListener(DNDProtocolFactory::GetInstance()->create());
    const uint32_t formats[] = {0xD002, 0xD003, 15};
    std::vector<uint8_t> dragStart = buildDragStart(7, 0x1234, 1, 2, 3, 1, 3, formats);
    std::vector<uint8_t> feedback = buildSendFeedback(9, 1);
    double received = nanosecondsPerCall(iterations / 4, [&](int i) {
        const auto& message = (i & 1) ? dragStart : feedback;
        dispatcher->OnDataArrival(nullptr, message.data(), static_cast<uint16_t>(message.size()));
    });
    std::printf("received message through dispatcher: %8.2f ns\n", received);
    return 0;
}
