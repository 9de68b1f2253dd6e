/*
 * Carries text from a caller to a writer callback. Plain output is formatted on the stack and goes
 * straight to WriterWriteAll; a status message is first turned into named fields, sorted and
 * handed to the channel's formatter, which by default builds one line and sends it the same way.
 * The channels are file-level variables whose setters only store what they are given.
 * StdHandlesInit must fill the handle cells before the first write to a standard handle, but a
 * channel may be pointed at a cell earlier.
 */
#include "runtime/writer.h"

#include <cstdarg>
#include <cstring>

#include "platform/win_handle.h"
#include "runtime/format.h"
#include "runtime/log.h"

namespace {

constexpr size_t kOutBufferSize = 16384;
constexpr size_t kStatusFieldBufferSize = 2048;
constexpr size_t kStatusMessageSize = 2048;
constexpr size_t kLineSize = 8192;

// Channels get the address of a cell and StdHandleWrite reads the handle on each call, so a later
// StdHandlesInit also reaches channels already set up. Until it runs, both cells are null.
HANDLE std_out_cell = nullptr;
HANDLE std_err_cell = nullptr;

WriterHolder out_holder = {nullptr, nullptr};

uint32_t status_level = 0;
// Both status channels start without a writer. A message sent in that state is still built and
// formatted, and then gets the null-writer code from WriterWriteAll.
LineChannel status_app = {{nullptr, nullptr}, StatusFormatLine, nullptr, kStatusFieldsDefault};
LineChannel status_lib = {{nullptr, nullptr}, StatusFormatLine, nullptr, kStatusFieldsDefault};

const RC kZeroProgress = RC(rcApp, rcLog, rcWriting, rcTransfer, rcIncomplete);

RC SetHolder(WriterHolder &h, WriterFn writer, void *data) {
    return WriterHolderSet(&h, writer, data);
}
RC StatusFormatterSet(LineChannel &c, LogFormatterFn formatter, uint32_t flags, void *data) {
    return LineChannelFormatterSet(&c, formatter, flags, data);
}
RC StatusFormatterReset(LineChannel &c) {
    return LineChannelFormatterReset(&c, StatusFormatLine, kStatusFieldsDefault);
}

using FieldProducer = auto(*)(char *dst, size_t dsize, size_t *num_writ) -> RC;

// Collects the fields chosen by the channel's flags and returns what the formatter returns. A
// field that fails does not stop the message: its code goes into the message text instead of the
// return value. The texts live in this call's stack buffers, so a formatter must copy whatever it
// wants to keep.
RC StatusBuildMessage(LineChannel &c, const char *format, va_list args) {
    static const struct {
        uint32_t flag;
        const char *name;
        FieldProducer produce;
    } kFields[] = {
        {kStatusFieldTimestamp, "timestamp", LogTimestampText},
        {kStatusFieldPid, "pid", LogPidText},
        {kStatusFieldApp, "app", LogAppNameText},
        {kStatusFieldVersion, "version", LogAppVersionText},
    };
    char buffer[kStatusFieldBufferSize];
    NameValue fields[5];
    uint32_t count = 0;
    size_t used = 0;
    RC failure = 0;
    for (const auto &f : kFields) {
        if ((c.flags & f.flag) == 0) continue;
        size_t n = 0;
        failure = f.produce(buffer + used, sizeof buffer - used, &n);
        // Fields made before the failure stay: if "version" fails, timestamp, pid and app are
        // still passed on, and the default line shows "(null)" as the version.
        if (failure != 0) break;
        fields[count++] = {f.name, buffer + used};
        // The texts share one buffer, each with its terminator: a 19-character text at 0 fills
        // bytes 0 to 19, and the next one starts at 20.
        used += n + 1;
    }

    char message[kStatusMessageSize + 1];
    // The failure text takes the message's place even when the message flag is off. It quotes the
    // format unexpanded, without its arguments.
    if (failure != 0) {
        size_t n =
            FormatText(message, kStatusMessageSize, "status failure: %R in '%s'", failure, format);
        message[n] = '\0';
        fields[count++] = {"message", message};
    } else if ((c.flags & kStatusFieldMessage) != 0) {
        if (format == nullptr || format[0] == '\0') format = "empty status message";
        size_t n = FormatTextV(message, kStatusMessageSize, format, args);
        message[n] = '\0';
        fields[count++] = {"message", message};
    }
    NameValueSort(count, fields);
    if (c.formatter == nullptr) return RC(rcRuntime, rcLog, rcLogging, rcFormatter, rcNull);
    return c.formatter(c.data, &c.holder, 0, nullptr, count, fields);
}

}  // namespace

RC StdHandlesInit(HANDLE **std_out, HANDLE **std_err) {
    std_out_cell = GetStdHandle(STD_OUTPUT_HANDLE);
    std_err_cell = GetStdHandle(STD_ERROR_HANDLE);
    if (std_out != nullptr) *std_out = &std_out_cell;
    if (std_err != nullptr) *std_err = &std_err_cell;
    return 0;
}

RC WriterHolderSet(WriterHolder *holder, WriterFn writer, void *data) {
    holder->writer = writer;
    holder->data = data;
    return 0;
}

// A formatter set with flags 0 on a default channel still gets all 31. Only
// LineChannelFormatterReset can narrow the set, because it assigns the flags. Neither function
// touches the writer.
RC LineChannelFormatterSet(LineChannel *channel, LogFormatterFn formatter, uint32_t flags,
                           void *data) {
    channel->formatter = formatter;
    channel->data = data;
    channel->flags |= flags;
    return 0;
}

RC LineChannelFormatterReset(LineChannel *channel, LogFormatterFn formatter, uint32_t flags) {
    channel->formatter = formatter;
    channel->data = nullptr;
    channel->flags = flags;
    return 0;
}

HANDLE *StdOutputCell() {
    return &std_out_cell;
}
HANDLE *StdErrorCell() {
    return &std_err_cell;
}

// Stores the count on success and on failure alike, so after an error halfway the caller knows how
// much went out. With 0 bytes WriteFile is not called and the result is 0.
RC StdHandleWrite(void *data, const char *buffer, size_t bytes, size_t *num_writ) {
    size_t total = 0;
    RC rc = 0;
    HANDLE handle = data != nullptr ? *static_cast<HANDLE *>(data) : nullptr;
    while (total < bytes) {
        size_t want = bytes - total;
        // WriteFile takes a 32-bit count. Without this cap the cast would drop the high bits, and
        // a request of exactly 4 GiB would become 0.
        if (want > 0x7FFFF000u) want = 0x7FFFF000u;
        DWORD written = 0;
        if (!WriteFile(handle, buffer + total, static_cast<DWORD>(want), &written, nullptr)) {
            rc = RC(rcApp, rcLog, rcWriting, rcTransfer, rcUnknown);
            break;
        }
        if (written == 0) {
            rc = kZeroProgress;
            break;
        }
        total += written;
    }
    if (num_writ != nullptr) *num_writ = total;
    return rc;
}

// The writer is tested before the size, so a channel that is off gives an error even for an empty
// text. When the writer fails, its code is returned and the count already written is lost to the
// caller.
RC WriterWriteAll(WriterHolder *holder, const char *buffer, size_t size) {
    if (holder == nullptr || holder->writer == nullptr)
        return RC(rcRuntime, rcLog, rcWriting, rcParam, rcNull);
    size_t total = 0;
    while (total < size) {
        // Starting at 0 makes a writer that reports success without setting the count end the
        // loop. A count above the remainder is refused too, since size - total would wrap.
        size_t n = 0;
        RC rc = holder->writer(holder->data, buffer + total, size - total, &n);
        if (rc != 0) return rc;
        // A writer that makes no progress would be called for ever.
        if (n == 0 || n > size - total) return kZeroProgress;
        total += n;
    }
    return 0;
}

RC OutWriterSet(WriterFn writer, void *data) {
    return SetHolder(out_holder, writer, data);
}
RC OutUseStdout() {
    return SetHolder(out_holder, StdHandleWrite, &std_out_cell);
}
RC OutUseStderr() {
    return SetHolder(out_holder, StdHandleWrite, &std_err_cell);
}
WriterFn OutWriterGet() {
    return out_holder.writer;
}
void *OutWriterData() {
    return out_holder.data;
}
WriterHolder *OutWriterHolder() {
    return &out_holder;
}

// A null format is reported ahead of a missing writer. The text is passed on by length, so it
// needs no terminator and may fill the whole buffer.
RC OutPrint(const char *format, ...) {
    if (format == nullptr) return RC(rcRuntime, rcLog, rcLogging, rcParam, rcNull);
    if (out_holder.writer == nullptr) return RC(rcRuntime, rcLog, rcWriting, rcParam, rcNull);
    char buffer[kOutBufferSize];
    va_list args;
    va_start(args, format);
    size_t n = FormatTextV(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n == 0) return 0;
    return WriterWriteAll(&out_holder, buffer, n);
}

RC StatusAppWriterSet(WriterFn writer, void *data) {
    return SetHolder(status_app.holder, writer, data);
}
RC StatusLibWriterSet(WriterFn writer, void *data) {
    return SetHolder(status_lib.holder, writer, data);
}
RC StatusAppWriterUseStdout() {
    return SetHolder(status_app.holder, StdHandleWrite, &std_out_cell);
}
RC StatusAppWriterUseStderr() {
    return SetHolder(status_app.holder, StdHandleWrite, &std_err_cell);
}
RC StatusLibWriterUseStdout() {
    return SetHolder(status_lib.holder, StdHandleWrite, &std_out_cell);
}
RC StatusLibWriterUseStderr() {
    return SetHolder(status_lib.holder, StdHandleWrite, &std_err_cell);
}
WriterFn StatusAppWriterGet() {
    return status_app.holder.writer;
}
WriterFn StatusLibWriterGet() {
    return status_lib.holder.writer;
}
void *StatusAppWriterData() {
    return status_app.holder.data;
}
void *StatusLibWriterData() {
    return status_lib.holder.data;
}
WriterHolder *StatusAppWriterHolder() {
    return &status_app.holder;
}
WriterHolder *StatusLibWriterHolder() {
    return &status_lib.holder;
}

RC StatusAppFormatterSet(LogFormatterFn formatter, uint32_t flags, void *data) {
    return StatusFormatterSet(status_app, formatter, flags, data);
}
RC StatusLibFormatterSet(LogFormatterFn formatter, uint32_t flags, void *data) {
    return StatusFormatterSet(status_lib, formatter, flags, data);
}
RC StatusAppFormatterReset() {
    return StatusFormatterReset(status_app);
}
RC StatusLibFormatterReset() {
    return StatusFormatterReset(status_lib);
}
LogFormatterFn StatusAppFormatterGet() {
    return status_app.formatter;
}
LogFormatterFn StatusLibFormatterGet() {
    return status_lib.formatter;
}
void *StatusAppFormatterData() {
    return status_app.data;
}
void *StatusLibFormatterData() {
    return status_lib.data;
}

uint32_t StatusGetLevel() {
    return status_level;
}
RC StatusSetLevel(uint32_t level) {
    status_level = level;
    return 0;
}
// The sum is made in 64 bits and then clamped: level 2 with -5 gives -3 and is stored as 0, while
// 4294967290 with 10 is stored as 4294967295.
RC StatusAdjustLevel(int32_t delta) {
    int64_t v = static_cast<int64_t>(status_level) + delta;
    status_level = v < 0 ? 0 : v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
    return 0;
}

RC StatusAppMessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    RC rc = StatusBuildMessage(status_app, format, args);
    va_end(args);
    return rc;
}

RC StatusLibMessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    RC rc = StatusBuildMessage(status_lib, format, args);
    va_end(args);
    return rc;
}

size_t LineMessageLength(const char *message) {
    size_t n = std::strlen(message);
    while (n > 0 && (message[n - 1] == '\r' || message[n - 1] == '\n')) --n;
    return n;
}

// Never returns null, so callers can pass the result to strlen or "%s". A field that is present
// with a null value counts as missing.
const char *LineField(uint32_t count, const NameValue fields[], const char *name) {
    const NameValue *nv = NameValueFind(count, fields, name);
    return nv != nullptr && nv->value != nullptr ? nv->value : "(null)";
}

RC LineWrite(WriterHolder *out, char *line, size_t size, size_t count) {
    if (count == 0) return 0;
    if (count >= size) {
        count = size;
        line[count - 1] = '\n';
    }
    // Stops before the last character so that the closing line end survives: "a\rb\nc\n" goes out
    // as "a b c\n".
    for (size_t i = 0; i + 1 < count; ++i)
        if (line[i] == '\r' || line[i] == '\n') line[i] = ' ';
    return WriterWriteAll(out, line, count);
}

// The precision leaves out the message's own trailing line ends, so the "\n" of the format is the
// only one. The pid is among the default fields but is not printed.
RC StatusFormatLine(void *, WriterHolder *out, uint32_t, const NameValue[], uint32_t envc,
                    const NameValue envp[]) {
    const char *message = LineField(envc, envp, "message");
    char line[kLineSize];
    size_t n = FormatText(line, sizeof line, "%s %s.%s: %.*s\n", LineField(envc, envp, "timestamp"),
                          LineField(envc, envp, "app"), LineField(envc, envp, "version"),
                          static_cast<int>(LineMessageLength(message)), message);
    return LineWrite(out, line, sizeof line, n);
}

// Flags are assigned here, so bits added through the formatter setters are gone afterwards. Only
// the cell's address is stored, which lets this run before StdHandlesInit as long as nothing is
// written in between.
RC StatusInit() {
    status_level = 0;
    SetHolder(status_app.holder, StdHandleWrite, &std_out_cell);
    SetHolder(status_lib.holder, nullptr, nullptr);
    StatusFormatterReset(status_app);
    StatusFormatterReset(status_lib);
    return 0;
}
