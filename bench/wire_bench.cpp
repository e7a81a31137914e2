// Throughput of the receive-side checks and of the builders, natively.
#include <benchmark/benchmark.h>

#include <vector>

#include "channel/wire/Builders.h"
#include "channel/wire/Validators.h"
#include "channel/wire/WireRecords.h"

namespace {

// The id repeats because only the length of the list varies between runs.
std::vector<uint32_t> formats(std::size_t count) {
    return std::vector<uint32_t>(count, 0xD002);
}

void ValidateDragStart(benchmark::State& state) {
    auto list = formats(static_cast<std::size_t>(state.range(0)));
    auto message = buildDragStart(5, 0x1234, 1, 2, 3, 1, static_cast<uint8_t>(list.size()), list.data());
    // The message is built before the loop, so only the check and the view over its bytes are
    // timed.
    for (auto _ : state) {
        validateMessage(message[0], message.data(), message.size());
        _DND_DRAGSTART view(message.data(), message.size());
        benchmark::DoNotOptimize(view.object());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
// 255 is the largest count the uint8_t cast above can carry; 256 would wrap to 0 formats.
BENCHMARK(ValidateDragStart)->Arg(0)->Arg(3)->Arg(255);

void ValidateRejected(benchmark::State& state) {
    auto message = buildDropStart(5, 1, 0, 0, 0, 1);
    // Changes only the delivered size: the length field the builder wrote into the header keeps
    // its old value.
    message.resize(30);
    for (auto _ : state) {
        // Throw and catch are both inside the timed loop, so the figure includes the cost of
        // unwinding.
        try {
            validateMessage(message[0], message.data(), message.size());
        } catch (const std::logic_error& e) {
            benchmark::DoNotOptimize(e.what());
        }
    }
}
BENCHMARK(ValidateRejected);

void BuildRegisterFormatReply(benchmark::State& state) {
    auto list = formats(static_cast<std::size_t>(state.range(0)));
    // Unlike the validation runs, the message is built and destroyed in each iteration.
    for (auto _ : state) {
        auto message = buildRegisterFormatReply(7, 0, static_cast<uint8_t>(list.size()), list.data());
        benchmark::DoNotOptimize(message.data());
    }
}
BENCHMARK(BuildRegisterFormatReply)->Arg(1)->Arg(255);

} // namespace

BENCHMARK_MAIN();
