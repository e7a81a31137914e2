#pragma once
// A timed log line: built with printf-style text, traced when the scope ends together with the time
// since construction. The text is built whether or not tracing is on; only the trace calls are guarded.
// Formats follow the system runtime's printf (msvcrt), which also does the formatting.
#include <cstdarg>
#include <cstdint>
#include <sstream>
#include <string>

class Tracer {
public:
    explicit Tracer(const char* format, ...) __attribute__((format(ms_printf, 2, 3)));
    ~Tracer();

    Tracer(const Tracer&) = delete;
    Tracer& operator=(const Tracer&) = delete;

    void Append(const char* format, ...) __attribute__((format(ms_printf, 2, 3)));
    // Traces the text now; with `reset`, empties it, so that destruction then traces nothing.
    void LogNow(bool reset);

    // Monotonic time in nanoseconds.
    static uint64_t Now();

    // The line built so far.
    std::string Text() const { return text.str(); }

private:
    std::stringstream text;
    uint64_t start = 0;
};
