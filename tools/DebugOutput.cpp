/*
 * Sends the process's debug lines to stderr or, while a capture function is set, to that function.
 * The formatted variant hands its text to the plain one, so capture and limit apply to both. One
 * mutex guards the capture, the one-second window and its counters.
 */
#include "tools/DebugOutput.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

constexpr int kLinesPerSecond = 200;

struct Sink {
    std::mutex mutex;
    std::function<void(const std::string&)> capture;
    std::chrono::steady_clock::time_point windowStart{};
    int linesInWindow = 0;
    long suppressed = 0;
};

Sink& sink()
{
    static Sink s;
    return s;
}

std::atomic<bool> g_frameTrace{false};

} // namespace

void DebugOutput(const char* line)
{
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The capture runs with the mutex held, so it must not call DebugOutput or SetDebugCapture
    // itself.
    if (s.capture) {
        s.capture(line ? line : "");
        return;
    }
    auto now = std::chrono::steady_clock::now();
    if (now - s.windowStart >= std::chrono::seconds(1)) {
        // Reported by the first line after the window: of 250 lines in one second 200 are printed,
        // and a later line first reports 50.
        if (s.suppressed > 0)
            std::fprintf(stderr, "[debug] %ld lines suppressed\n", s.suppressed);
        s.windowStart = now;
        s.linesInWindow = 0;
        s.suppressed = 0;
    }
    if (++s.linesInWindow > kLinesPerSecond) {
        ++s.suppressed;
        return;
    }
    std::fprintf(stderr, "%s\n", line ? line : "");
}

void DebugOutputF(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    // Text beyond 511 characters is cut.
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        text[0] = '\0';
    DebugOutput(text);
}

bool DebugFrameTraceEnabled() { return g_frameTrace.load(std::memory_order_relaxed); }

void SetDebugFrameTrace(bool on) { g_frameTrace.store(on, std::memory_order_relaxed); }

void SetDebugCapture(std::function<void(const std::string&)> capture)
{
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.capture = std::move(capture);
}
