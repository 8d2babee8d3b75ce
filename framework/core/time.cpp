/*
 * Reads milliseconds from the monotonic clock or from a replaceable tick source, formats the local
 * date, sleeps, and keeps one process-wide timer. The timer's reading is the ticks since
 * SYS_TimerReset minus an offset. SYS_TimerAdd grows that offset. SYS_TimerPause freezes the
 * reading, and on resume adds the paused span to the offset so that span is not counted.
 */
#include "framework/core/time.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "framework/core/str.h"

namespace {

// Milliseconds of the monotonic clock, cut to 32 bits: only differences are used, and
// differences taken in 32-bit arithmetic survive the wrap.
int32_t monotonic_ticks() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // Keeps the low 32 bits of the millisecond count and reads them as signed.
    return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

SYS_TickSource_t tick_source = nullptr;

// Subtracts in unsigned arithmetic, which wraps instead of overflowing: with a = INT32_MIN + 5 and
// b = INT32_MAX - 4 the result is 10.
int32_t diff(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

struct Timer {
    int32_t start, offset, paused, pause_mark, last;
};
Timer timer{};

}  // namespace

void SYS_SetTickSource(SYS_TickSource_t source) { tick_source = source; }

int32_t SYS_GetTicks() { return tick_source ? tick_source() : monotonic_ticks(); }

void sys_format_date(char* out, int size) {
    time_t now = time(nullptr);
    tm local{};
    if (!localtime_r(&now, &local)) {
        std::snprintf(out, size, "00000000 000000");
        return;
    }
    std::snprintf(out, size, "%d%02d%02d %02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
}

char* SYS_GetDateString() {
    char text[255];
    sys_format_date(text, sizeof text);
    return SYS_StrDup(text);
}

int32_t SYS_Sleep(int32_t milliseconds) {
    // Negative waits sleep zero; 1500 ms becomes 1 s plus 500000000 ns.
    int64_t us = milliseconds < 0 ? 0 : static_cast<int64_t>(milliseconds) * 1000;
    timespec req{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
    timespec rem{};
    // A signal interruption resumes the sleep with the time that remained.
    while (nanosleep(&req, &rem) != 0) {
        if (errno != EINTR) return -1;
        req = rem;
    }
    return 0;
}

void SYS_TimerReset() {
    timer.start = SYS_GetTicks();
    timer.offset = 0;
    timer.last = 0;
}

int32_t SYS_TimerGet() {
    if (timer.paused) return timer.last;
    int32_t now = SYS_GetTicks();
    timer.last = diff(diff(now, timer.start), timer.offset);
    // A negative reading, such as an offset of 500 after 200 ms, restarts the timer at zero from
    // now.
    if (timer.last < 0) {
        timer.start = now;
        timer.offset = 0;
        timer.last = 0;
    }
    return timer.last;
}

void SYS_TimerAdd(int32_t milliseconds) {
    timer.offset = static_cast<int32_t>(static_cast<uint32_t>(timer.offset) + static_cast<uint32_t>(milliseconds));
}

void SYS_TimerPause() {
    int32_t now = SYS_GetTicks();
    if (!timer.paused) {
        timer.paused = 1;
        timer.pause_mark = now;
        return;
    }
    timer.paused = 0;
    int32_t length = diff(now, timer.pause_mark);
    timer.pause_mark = length;
    SYS_TimerAdd(length);
}
