// Messages of the archive code go to the library log, when it is on and its
// level admits them. Names from archives are always arguments, never the
// message.
#pragma once

#include <cstdarg>

#include "runtime/log.h"
#include "runtime/rc.h"

inline bool ArcLogWanted(LogLevel level) {
    return LogLibWriterGet() != nullptr && level <= LogGetLevel();
}

inline void ArcLog(LogLevel level, RC rc, const char *message) {
    if (!ArcLogWanted(level)) return;
    if (rc != 0)
        LogLibRc(level, rc, message);
    else
        LogLibMessage(level, message);
}

inline void ArcLogArgs(LogLevel level, RC rc, const char *message, const char *arg_format, ...) {
    if (!ArcLogWanted(level)) return;
    va_list args;
    va_start(args, arg_format);
    if (rc != 0)
        LogLibRcArgsV(level, rc, message, arg_format, args);
    else
        LogLibArgsV(level, message, arg_format, args);
    va_end(args);
}
