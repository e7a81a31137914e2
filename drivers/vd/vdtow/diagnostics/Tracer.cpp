/*
 * Builds one log line in a string stream and sends it as a trace message. The constructor and
 * Append format into the stream, LogNow sends what is there so far, and the destructor adds the
 * elapsed time and sends the line if it is not empty. Formatting errors become exceptions that
 * each of these methods catches and turns into an error trace, so they do not reach the caller.
 */
#include "diagnostics/Tracer.h"

#include <windows.h>

#include <cstdio>
#include <iomanip>
#include <stdexcept>
#include <vector>

#include "diagnostics/Trace.h"

namespace {

// Writes the formatted text to `out`, through the system runtime's printf (the format the header declares).
// A negative count means the runtime cannot format the line at all, for instance a wide argument that has
// no narrow form.
void formatTo(std::ostream& out, const char* format, va_list arguments) {
    // The first pass only measures, and it uses up the list it is given, so it works on a copy and
    // leaves `arguments` intact for the second pass.
    va_list counting;
    va_copy(counting, arguments);
    const int count = _vscprintf(format, counting);
    va_end(counting);
    if (count < 0) throw std::runtime_error("the line cannot be formatted");

    // One extra byte holds the terminator, which is not passed on: a 5-character line uses a
    // 6-byte buffer and writes 5 bytes.
    std::vector<char> buffer(static_cast<size_t>(count) + 1);
    if (_vsnprintf(buffer.data(), buffer.size(), format, arguments) < 0) {
        throw std::runtime_error("the line cannot be formatted");
    }
    out.write(buffer.data(), count);
}

} // namespace

Tracer::Tracer(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    try {
        formatTo(text, format, arguments);
        // Taken after formatting, so the reported time leaves out building the first text.
        start = Now();
    } catch (...) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::Tracer, 10, traceMessage_s, "Tracer::Tracer");
    }
    va_end(arguments);
}

Tracer::~Tracer() {
    try {
        // Nanoseconds to milliseconds: 2,500,000 becomes 2.5 and prints as "2.500 ms".
        const double elapsed = static_cast<float>(static_cast<int64_t>(Now() - start)) / 1000000.0;
        // An empty stream has write position 0, which is how a reset in LogNow suppresses the
        // final line; a failed stream reports -1 and is skipped too.
        if (static_cast<std::streamoff>(text.tellp()) < 1) return;
        text << std::setprecision(3) << std::fixed << ", executed in " << elapsed << " ms";
        DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::Tracer, 11, traceMessage_s, text.str().c_str());
    } catch (...) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::Tracer, 12, traceMessage_s, "Tracer::~Tracer");
    }
}

void Tracer::Append(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    try {
        formatTo(text, format, arguments);
    } catch (...) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::Tracer, 13, traceMessage_s, "Tracer::Append");
    }
    va_end(arguments);
}

void Tracer::LogNow(bool reset) {
    try {
        DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::Tracer, 14, traceMessage_s, text.str().c_str());
        if (reset) {
            text.str(std::string());
            // This resets only the stream's error flags; the str() call above is what empties the
            // text.
            text.clear();
        }
    } catch (...) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::Tracer, 15, traceMessage_s, "Tracer::LogNow");
    }
}

uint64_t Tracer::Now() {
    LARGE_INTEGER counter;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    const uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
    // At 10 MHz, 25,000,003 ticks give 2 whole seconds plus 500,000,300 ns. A plain ticks *
    // 1000000000 would pass 64 bits after about 1,844 seconds of counter time.
    const uint64_t perSecond = static_cast<uint64_t>(frequency.QuadPart);
    // Split so that the multiplication cannot overflow.
    return ticks / perSecond * 1000000000ull + ticks % perSecond * 1000000000ull / perSecond;
}
