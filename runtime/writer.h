// Output channels: a writer callback with its data behind each of the plain
// output, log and status channels, the default writer over the standard
// handles, and the status lines ("<timestamp> <app>.<version>: <message>").
// Channel state is process-wide and set at start-up, before any output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win_types.h"
#include "runtime/rc.h"

// (RC is also a function-like macro, so function types spell it as a trailing
// return type.)
// Writes up to bytes from buffer; may write fewer and reports how many.
using WriterFn = auto(*)(void *data, const char *buffer, size_t bytes, size_t *num_writ) -> RC;

// A channel's writer; a NULL writer means the channel is off.
struct WriterHolder {
    WriterFn writer;
    void *data;
};

struct NameValue;

// Turns the fields of one log or status line into the line and writes it.
using LogFormatterFn = auto(*)(void *data, WriterHolder *out, uint32_t argc, const NameValue argv[],
                               uint32_t envc, const NameValue envp[]) -> RC;

// The state of one log or status channel: its writer and the formatter that
// makes its lines, with the field flags it produces.
struct LineChannel {
    WriterHolder holder;
    LogFormatterFn formatter;
    void *data;
    uint32_t flags;
};
RC WriterHolderSet(WriterHolder *holder, WriterFn writer, void *data);
// The flags are OR-ed into the channel's flags.
RC LineChannelFormatterSet(LineChannel *channel, LogFormatterFn formatter, uint32_t flags,
                           void *data);
RC LineChannelFormatterReset(LineChannel *channel, LogFormatterFn formatter, uint32_t flags);

// Stores the standard output and error handles in two process-wide cells and
// gives their addresses (either out-parameter may be NULL).
RC StdHandlesInit(HANDLE **std_out, HANDLE **std_err);
// The two cells, for channels that write to them.
HANDLE *StdOutputCell();
HANDLE *StdErrorCell();

// The default writer: data points at a handle cell. Writes until all is
// written; a failed write is RC(rcApp,rcLog,rcWriting,rcTransfer,rcUnknown)
// with the count written before it.
RC StdHandleWrite(void *data, const char *buffer, size_t bytes, size_t *num_writ);

// Calls the holder's writer until all bytes are written or it fails.
RC WriterWriteAll(WriterHolder *holder, const char *buffer, size_t size);

// Plain output channel.
RC OutWriterSet(WriterFn writer, void *data);
RC OutUseStdout();
RC OutUseStderr();
WriterFn OutWriterGet();
void *OutWriterData();
WriterHolder *OutWriterHolder();

// Formats with the system's formatter (own conversions) into 16384 bytes (a
// longer text is cut) and writes it to the plain output channel.
RC OutPrint(const char *format, ...);

// Status field flags.
enum : uint32_t {
    kStatusFieldTimestamp = 0x1,
    kStatusFieldPid = 0x2,
    kStatusFieldApp = 0x4,
    kStatusFieldVersion = 0x8,
    kStatusFieldMessage = 0x10,
    kStatusFieldsDefault = 31,
};

// Status channels: App (application) and Lib (library).
RC StatusAppWriterSet(WriterFn writer, void *data);
RC StatusLibWriterSet(WriterFn writer, void *data);
RC StatusAppWriterUseStdout();
RC StatusAppWriterUseStderr();
RC StatusLibWriterUseStdout();
RC StatusLibWriterUseStderr();
WriterFn StatusAppWriterGet();
WriterFn StatusLibWriterGet();
void *StatusAppWriterData();
void *StatusLibWriterData();
WriterHolder *StatusAppWriterHolder();
WriterHolder *StatusLibWriterHolder();

// The flags are OR-ed into the channel's field flags, never cleared.
RC StatusAppFormatterSet(LogFormatterFn formatter, uint32_t flags, void *data);
RC StatusLibFormatterSet(LogFormatterFn formatter, uint32_t flags, void *data);
RC StatusAppFormatterReset();
RC StatusLibFormatterReset();
LogFormatterFn StatusAppFormatterGet();
LogFormatterFn StatusLibFormatterGet();
void *StatusAppFormatterData();
void *StatusLibFormatterData();

uint32_t StatusGetLevel();
RC StatusSetLevel(uint32_t level);
// Adds delta; below 0 gives 0, no upper bound.
RC StatusAdjustLevel(int32_t delta);

// Builds and emits one status line (no level test; the channel needs a writer).
RC StatusAppMessage(const char *format, ...);
RC StatusLibMessage(const char *format, ...);

// The default status line formatter.
RC StatusFormatLine(void *data, WriterHolder *out, uint32_t argc, const NameValue argv[],
                    uint32_t envc, const NameValue envp[]);

// Shared by the log and status line formatters: the length of a message
// without its trailing CR and LF characters, and the last step of a line of
// count characters in a buffer of size bytes (count == size when it was cut):
// a cut line keeps its last byte for the "\n", every CR or LF before the last
// character becomes a blank, and the line is written.
size_t LineMessageLength(const char *message);
// The value of a field, "(null)" when it is missing.
const char *LineField(uint32_t count, const NameValue fields[], const char *name);
RC LineWrite(WriterHolder *out, char *line, size_t size, size_t count);

// Level 0, application status on standard output, library status off, both
// formatters the default with flags 31.
RC StatusInit();
