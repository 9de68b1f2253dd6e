// The log: one line per message, of a level and optionally with an RC, on the
// application or the library channel. A message is a template whose "$(name)"
// fields take their values from name=value argument pairs formatted by the
// caller and from standard fields (time, severity, pid, app, version, the
// parts and prose of the RC). Also the start-up of all output.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "runtime/rc.h"
#include "runtime/writer.h"

typedef uint32_t LogLevel;
enum : uint32_t {
    LogLevelFatal = 0,
    LogLevelSys = 1,
    LogLevelInt = 2,
    LogLevelErr = 3,
    LogLevelWarn = 4,
    LogLevelInfo = 5,
    LogLevelMax = LogLevelInfo,
};

struct NameValue {
    const char *name;
    const char *value;
};

// Field flags: which standard fields a channel produces.
enum : uint32_t {
    kLogFieldTimestamp = 0x1,
    kLogFieldSeverity = 0x2,
    kLogFieldPid = 0x4,
    kLogFieldApp = 0x8,
    kLogFieldVersion = 0x10,
    kLogFieldMessage = 0x20,
    kLogFieldReason = 0x40,
    kLogFieldReasonShort = 0x80,
    kLogFieldRc = 0x100,
    kLogFieldModule = 0x200,
    kLogFieldTarget = 0x400,
    kLogFieldContext = 0x800,
    kLogFieldObject = 0x1000,
    kLogFieldState = 0x2000,
    kLogFieldModuleText = 0x4000,
    kLogFieldTargetText = 0x8000,
    kLogFieldContextText = 0x10000,
    kLogFieldObjectText = 0x20000,
    kLogFieldStateText = 0x40000,
    kLogFieldsDefault = 127,
};

// Messages. The forms with a level test return 0 and do nothing when the level
// is above the current one; the others leave that test to the caller. The
// library channel must have a writer (test LogLibWriterGet first).
RC LogAppMessage(LogLevel level, const char *message);
RC LogLibMessage(LogLevel level, const char *message);
RC LogAppRc(LogLevel level, RC rc, const char *message);
RC LogLibRc(LogLevel level, RC rc, const char *message);
RC LogAppArgs(LogLevel level, const char *message, const char *arg_format, ...);
RC LogLibArgs(LogLevel level, const char *message, const char *arg_format, ...);
RC LogAppRcArgs(LogLevel level, RC rc, const char *message, const char *arg_format, ...);
RC LogLibRcArgs(LogLevel level, RC rc, const char *message, const char *arg_format, ...);
RC LogAppArgsV(LogLevel level, const char *message, const char *arg_format, va_list args);
RC LogLibArgsV(LogLevel level, const char *message, const char *arg_format, va_list args);
RC LogAppRcArgsV(LogLevel level, RC rc, const char *message, const char *arg_format, va_list args);
RC LogLibRcArgsV(LogLevel level, RC rc, const char *message, const char *arg_format, va_list args);

// Level: 3 before start-up, 4 after AppOutputInit.
LogLevel LogGetLevel();
RC LogSetLevel(LogLevel level);
RC LogAdjustLevel(int32_t delta);
const char *const *LogLevelNames();
RC LogLevelText(LogLevel level, char *dst, size_t dsize, size_t *num_writ);

// Channels.
RC LogAppWriterSet(WriterFn writer, void *data);
RC LogLibWriterSet(WriterFn writer, void *data);
RC LogAppWriterUseStdout();
RC LogAppWriterUseStderr();
RC LogLibWriterUseStdout();
RC LogLibWriterUseStderr();
WriterFn LogAppWriterGet();
WriterFn LogLibWriterGet();
void *LogAppWriterData();
void *LogLibWriterData();
WriterHolder *LogAppWriterHolder();
WriterHolder *LogLibWriterHolder();
// The flags are OR-ed into the channel's flags.
RC LogAppFormatterSet(LogFormatterFn formatter, uint32_t flags, void *data);
RC LogLibFormatterSet(LogFormatterFn formatter, uint32_t flags, void *data);
RC LogAppFormatterReset();
RC LogLibFormatterReset();
LogFormatterFn LogAppFormatterGet();
LogFormatterFn LogLibFormatterGet();
void *LogAppFormatterData();
void *LogLibFormatterData();

// The last RC logged at level err or below.
RC LogLastRc();
void LogClearLastRc();
void LogSetLastRc(LogLevel level, RC rc);

// The default log line formatter:
// "<timestamp> <app>.<version> <severity>: <reason> - <message>\n".
RC LogFormatLine(void *data, WriterHolder *out, uint32_t argc, const NameValue argv[],
                 uint32_t envc, const NameValue envp[]);

// Level 4, last RC 0, application log on standard error, library log off,
// both formatters LogFormatLine with flags 127.
RC LogInit();

// Start-up of all output: names the application after the program path (after
// its last '/' and '\', up to its first '.', at most 31 characters) and its
// version, then the standard handles, plain output on standard output, LogInit
// and StatusInit.
RC AppOutputInit(const char *program_path, uint32_t version);

// Sorts by name (bytes compared unsigned) when there are two or more entries.
void NameValueSort(uint32_t count, NameValue array[]);
// Binary search; the key ends at a ')' or its NUL, so it can be taken straight
// from a "$(name)" in a template.
const NameValue *NameValueFind(uint32_t count, const NameValue array[], const char *key);

// Field producers shared with the status lines: each writes its text with a
// NUL and reports its length.
RC LogTimestampText(char *dst, size_t dsize, size_t *num_writ);
RC LogTimestampUtcText(char *dst, size_t dsize, size_t *num_writ);
RC LogPidText(char *dst, size_t dsize, size_t *num_writ);
RC LogAppNameText(char *dst, size_t dsize, size_t *num_writ);
RC LogAppVersionText(char *dst, size_t dsize, size_t *num_writ);
