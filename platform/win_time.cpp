/*
 * Reads the real-time clock, splits it into local or UTC calendar fields for the two time getters,
 * and returns the POSIX process id as a DWORD.
 */
#include "platform/win_time.h"

#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace {

void FillSystemTime(LPSYSTEMTIME out, bool local) {
    // A null record is ignored, for both callers.
    if (out == nullptr) return;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm parts {};
    if (local) {
        localtime_r(&now.tv_sec, &parts);
    } else {
        gmtime_r(&now.tv_sec, &parts);
    }
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
    out->wYear = static_cast<WORD>(parts.tm_year + 1900);
    out->wMonth = static_cast<WORD>(parts.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    out->wDay = static_cast<WORD>(parts.tm_mday);
    out->wHour = static_cast<WORD>(parts.tm_hour);
    out->wMinute = static_cast<WORD>(parts.tm_min);
    out->wSecond = static_cast<WORD>(parts.tm_sec);
    out->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

}  // namespace

void GetLocalTime(LPSYSTEMTIME time) {
    FillSystemTime(time, true);
}

void GetSystemTime(LPSYSTEMTIME time) {
    FillSystemTime(time, false);
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(::getpid());
}
