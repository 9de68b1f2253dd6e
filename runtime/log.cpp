/*
 * Turns a level, an optional RC and a message template into one log line on the application or the
 * library channel. The public message calls feed LogBuildMessage, which produces the standard
 * fields the channel's flags ask for, splits the formatted arguments into pairs, fills in the
 * template and hands the sorted pairs and fields to the channel's formatter; LogFormatLine is the
 * default one. Level, channels, application name, version and last RC are shared module state.
 * AppOutputInit sets up the names, standard handles and writers, so it belongs before the first
 * message. Lookups are binary searches, so arrays must be sorted by name beforehand.
 */
#include "runtime/log.h"

#include <cstdarg>
#include <cstring>

#include "platform/win_time.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "runtime/sort.h"

namespace {

constexpr size_t kFieldBufferSize = 2048;
constexpr size_t kArgBufferSize = 4096;
constexpr uint32_t kMaxArgs = 31;
constexpr size_t kMessageSize = 4096;
constexpr size_t kLineSize = 8192;
// The name buffer adds one byte for the NUL to this. kVersionSize already includes the NUL, so a
// version text is cut to 7 characters.
constexpr size_t kAppNameMax = 31;
constexpr size_t kVersionSize = 8;

// Indexed directly by LogLevel, so the order must follow the enum and there must be LogLevelMax +
// 1 entries.
const char *const kLevelNames[] = {"fatal", "sys", "int", "err", "warn", "info"};

LogLevel log_level = LogLevelErr;
// Both channels start without a writer. LogInit gives the application channel standard error and
// leaves the library channel with none.
LineChannel log_app = {{nullptr, nullptr}, LogFormatLine, nullptr, kLogFieldsDefault};
LineChannel log_lib = {{nullptr, nullptr}, LogFormatLine, nullptr, kLogFieldsDefault};
RC last_rc = 0;

char app_name[kAppNameMax + 1] = "";
char app_version[kVersionSize] = "";

// The two buffer codes differ only in their module. The timestamp and pid producers return the
// rcApp one; the severity, name, version and level texts return the rcRuntime one.
const RC kAppBufferShort = RC(rcApp, rcLog, rcLogging, rcBuffer, rcInsufficient);
const RC kBufferShort = RC(rcRuntime, rcLog, rcLogging, rcBuffer, rcInsufficient);
const RC kArgsInvalid = RC(rcRuntime, rcLog, rcTokenizing, rcParam, rcInvalid);

// Sort order for NameValueSort. It must agree with KeyCompare, which also compares unsigned bytes,
// or the binary search in NameValueFind would miss entries.
int NameCompare(const void *a, const void *b, void *) {
    const auto *x = static_cast<const NameValue *>(a);
    const auto *y = static_cast<const NameValue *>(b);
    return std::strcmp(x->name, y->name);
}

// Compares a key that ends at ')' or NUL with a name, bytes unsigned.
int KeyCompare(const char *key, const char *name) {
    for (size_t i = 0;; ++i) {
        // A ')' counts as the end of the key, so "pid) started" equals the name "pid", while "pi)"
        // sorts before it.
        int k = key[i] == ')' ? 0 : static_cast<unsigned char>(key[i]);
        int n = static_cast<unsigned char>(name[i]);
        if (k != n) return k - n;
        if (k == 0) return 0;
    }
}

RC SetHolder(WriterHolder &h, WriterFn writer, void *data) {
    return WriterHolderSet(&h, writer, data);
}
RC FormatterSet(LineChannel &c, LogFormatterFn formatter, uint32_t flags, void *data) {
    return LineChannelFormatterSet(&c, formatter, flags, data);
}
RC FormatterReset(LineChannel &c) {
    return LineChannelFormatterReset(&c, LogFormatLine, kLogFieldsDefault);
}

// Copies a stored text with its NUL, or fails with rc.
RC CopyText(const char *text, char *dst, size_t dsize, size_t *num_writ, RC rc) {
    if (num_writ != nullptr) *num_writ = 0;
    size_t n = std::strlen(text);
    // The NUL needs room too: a text of 5 characters fails with dsize 5 and fits with 6. Nothing
    // is copied on failure and num_writ stays 0.
    if (dst == nullptr || n >= dsize) return rc;
    std::memcpy(dst, text, n + 1);
    if (num_writ != nullptr) *num_writ = n;
    return 0;
}

// The text has 19 characters for a four-digit year, so dst needs 20 bytes. It carries no zone
// mark, so local and UTC times look alike.
RC TimestampText(const SYSTEMTIME &t, char *dst, size_t dsize, size_t *num_writ) {
    if (num_writ != nullptr) *num_writ = 0;
    int n = FormatTextStd(dst, dsize, "%04d-%02d-%02dT%02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
                          t.wHour, t.wMinute, t.wSecond);
    // A result equal to dsize is already too long, because the NUL would not fit.
    if (n < 0 || static_cast<size_t>(n) >= dsize) return kAppBufferShort;
    if (num_writ != nullptr) *num_writ = static_cast<size_t>(n);
    return 0;
}

// The argument text: the format's first name and '=' start the text; each
// further name of the format ends the value before it at ",name=" in the
// text, so values may hold commas.
RC LogSplitArgs(const char *format, char *text, NameValue pairs[], uint32_t *count) {
    *count = 0;
    const char *f = format;
    char *t = text;
    // With format "path=%s,size=%u" and text "path=a,b,size=12", the first round sets path to the
    // whole rest "a,b,size=12". The second skips the comma before "b", matches ",size=" and puts a
    // NUL there, leaving path as "a,b" and size as "12". The text is cut in place and the pairs
    // point into it, so it must outlive them.
    for (;;) {
        const char *name = f;
        while (*f != '=' && *f != ',' && *f != '\0') ++f;
        size_t len = static_cast<size_t>(f - name);
        // Each item of the format needs a non-empty name followed by '='. A literal comma inside a
        // value of the format would start a new item and end up here.
        if (*f != '=' || len == 0) return kArgsInvalid;
        if (*count == 0) {
            if (std::strncmp(t, name, len) != 0 || t[len] != '=') return kArgsInvalid;
            t += len;
        } else {
            char *comma = nullptr;
            // Takes the first ",name=" after the current value's start, so a value must not itself
            // contain the next name in that form.
            for (char *s = std::strchr(t, ','); s != nullptr; s = std::strchr(s + 1, ','))
                if (std::strncmp(s + 1, name, len) == 0 && s[1 + len] == '=') {
                    comma = s;
                    break;
                }
            if (comma == nullptr) return kArgsInvalid;
            // Tested before the 32nd pair is stored, since the caller's array holds kMaxArgs
            // entries.
            if (*count == kMaxArgs) return RC(rcRuntime, rcLog, rcTokenizing, rcRange, rcExcessive);
            *comma = '\0';
            t = comma + 1 + len;
        }
        // t is at the '=' that ends the name in the text.
        *t = '\0';
        pairs[*count] = {t - len, t + 1};
        ++*count;
        ++t;
        // f still stands at the '=' of the current name, so this skips the conversion up to the
        // next item; no further comma means the format is used up.
        f = std::strchr(f, ',');
        if (f == nullptr) return 0;
        ++f;
    }
}

// Copies the template into dst with every "$(name)" replaced; reports the
// length of the whole result in needed (one byte is kept for the NUL).
RC Substitute(const char *tmpl, char *dst, size_t dsize, size_t *needed, uint32_t argc,
              const NameValue argv[], uint32_t envc, const NameValue envp[]) {
    // Counts the full length even after dst is full, so that the caller can size a second attempt.
    // dsize must be at least 1, because dsize - 1 is used as the limit.
    size_t n = 0;
    auto put = [&](const char *s, size_t len) {
        if (n < dsize - 1) {
            size_t room = dsize - 1 - n;
            std::memcpy(dst + n, s, len < room ? len : room);
        }
        n += len;
    };
    const char *p = tmpl;
    while (*p != '\0') {
        const char *dollar = std::strstr(p, "$(");
        if (dollar == nullptr) {
            put(p, std::strlen(p));
            break;
        }
        put(p, static_cast<size_t>(dollar - p));
        const char *key = dollar + 2;
        const char *close = std::strchr(key, ')');
        if (close == nullptr) return RC(rcRuntime, rcLog, rcInserting, rcParam, rcInvalid);
        // Arguments are searched before the standard fields, so a caller's "pid=" pair overrides
        // the standard pid. Inserted values are not scanned again, so a "$(" inside a value stays
        // as text.
        const NameValue *nv = NameValueFind(argc, argv, key);
        if (nv == nullptr) nv = NameValueFind(envc, envp, key);
        if (nv == nullptr) return RC(rcRuntime, rcLog, rcInserting, rcParam, rcNotFound);
        // A null value counts as empty text, unlike a name found in neither array, which fails the
        // whole substitution.
        if (nv->value != nullptr) put(nv->value, std::strlen(nv->value));
        p = close + 1;
    }
    // Ends the text at its length or, if it was cut, in the last byte. The error returns above
    // skip this, so after a failure dst may lack a NUL and needed is unset.
    dst[n < dsize - 1 ? n : dsize - 1] = '\0';
    *needed = n;
    return 0;
}

using FieldProducer = auto(*)(char *dst, size_t dsize, size_t *num_writ) -> RC;

// Holds the standard fields of one message. Produced texts are packed one after another in text,
// each with its NUL, and fields points into them, so the object must stay in place while the
// fields are in use. ProduceFields adds at most 18 entries and LogBuildMessage one "message",
// which fits the 20 slots.
struct FieldBuffer {
    char text[kFieldBufferSize];
    size_t used = 0;
    NameValue fields[20];
    uint32_t count = 0;

    // On failure used does not move, so a partly written text never becomes a field.
    RC Produce(const char *name, FieldProducer produce) {
        size_t n = 0;
        RC rc = produce(text + used, sizeof text - used, &n);
        if (rc == 0) Add(name, n);
        return rc;
    }
    // Records a text of n characters that already stands at Rest(). It must be called after the
    // text is written and before anything else uses Rest(); the extra 1 steps over the NUL.
    void Add(const char *name, size_t n) {
        fields[count++] = {name, text + used};
        used += n + 1;
    }
    // Adds a value stored elsewhere without copying it, so that value must live until the
    // formatter has run. Null becomes an empty string.
    void Point(const char *name, const char *value) {
        fields[count++] = {name, value != nullptr ? value : ""};
    }
    char *Rest() { return text + used; }
    size_t Left() const { return sizeof text - used; }
};

// Adds the fields selected by flags and stops at the first one that fails, leaving the earlier
// ones in fb. The order of adding does not matter, because LogBuildMessage sorts them. A template
// can only name a standard field whose flag is set on the channel, otherwise Substitute does not
// find it.
RC ProduceFields(FieldBuffer &fb, uint32_t flags, LogLevel level, bool has_rc, RC rc) {
    RC failure = 0;
    size_t n = 0;
    if ((flags & kLogFieldTimestamp) != 0 &&
        (failure = fb.Produce("timestamp", LogTimestampText)) != 0)
        return failure;
    if ((flags & kLogFieldSeverity) != 0) {
        // level is unsigned, so this one test keeps the index inside the table; a level of 6 gives
        // "undefined".
        const char *name = level <= LogLevelMax ? kLevelNames[level] : "undefined";
        if ((failure = CopyText(name, fb.Rest(), fb.Left(), &n, kBufferShort)) != 0) return failure;
        fb.Add("severity", n);
    }
    if ((flags & kLogFieldPid) != 0 && (failure = fb.Produce("pid", LogPidText)) != 0)
        return failure;
    if ((flags & kLogFieldApp) != 0 && (failure = fb.Produce("app", LogAppNameText)) != 0)
        return failure;
    if ((flags & kLogFieldVersion) != 0 &&
        (failure = fb.Produce("version", LogAppVersionText)) != 0)
        return failure;
    // The remaining fields describe an RC. Without one they are absent rather than empty, and a
    // template naming them fails unless an argument supplies the name.
    if (!has_rc) return 0;
    if ((flags & kLogFieldReason) != 0) {
        if ((failure = RCExplain(rc, fb.Rest(), fb.Left(), &n, 2)) != 0) return failure;
        fb.Add("reason", n);
    }
    if ((flags & kLogFieldReasonShort) != 0) {
        if ((failure = RCExplain(rc, fb.Rest(), fb.Left(), &n, 0)) != 0) return failure;
        fb.Add("reason_short", n);
    }
    if ((flags & kLogFieldRc) != 0) {
        // Unlike the other texts, the rc field does not fail for lack of room: it is cut, or empty
        // when nothing is left.
        if (fb.Left() == 0) {
            fb.Point("rc", "");
        } else {
            n = FormatText(fb.Rest(), fb.Left(), "%R", rc);
            if (n == fb.Left()) --n;  // cut: keep the NUL
            fb.Rest()[n] = '\0';
            fb.Add("rc", n);
        }
    }
    const uint32_t mod = GetRCModule(rc), targ = GetRCTarget(rc), ctx = GetRCContext(rc),
                   obj = GetRCObject(rc), state = GetRCState(rc);
    if ((flags & kLogFieldModule) != 0) fb.Point("module", RCModuleName(mod));
    if ((flags & kLogFieldTarget) != 0) fb.Point("target", RCTargetName(targ));
    if ((flags & kLogFieldContext) != 0) fb.Point("context", RCContextName(ctx));
    if ((flags & kLogFieldObject) != 0) fb.Point("object", RCObjectName(obj));
    if ((flags & kLogFieldState) != 0) fb.Point("state", RCStateName(state));
    if ((flags & kLogFieldModuleText) != 0) fb.Point("module-text", RCModuleText(mod));
    if ((flags & kLogFieldTargetText) != 0) fb.Point("target-text", RCTargetText(targ));
    if ((flags & kLogFieldContextText) != 0) fb.Point("context-text", RCContextText(ctx));
    if ((flags & kLogFieldObjectText) != 0) fb.Point("object-text", RCObjectText(obj));
    if ((flags & kLogFieldStateText) != 0) fb.Point("state-text", RCStateText(state));
    return 0;
}

// Builds one message and passes it to the formatter. A failure while building does not stop the
// output: the message text is replaced by a description of the failure and the formatter still
// runs, so the return value is the formatter's. This function tests no level. Its buffers and the
// line in LogFormatLine take about 18 KB of stack together.
RC LogBuildMessage(LineChannel &c, LogLevel level, bool has_rc, RC rc, const char *message,
                   const char *arg_format, va_list args) {
    FieldBuffer fb;
    RC failure = ProduceFields(fb, c.flags, level, has_rc, rc);

    char arg_text[kArgBufferSize];
    NameValue pairs[kMaxArgs];
    uint32_t argc = 0;
    if (failure == 0 && arg_format != nullptr) {
        // The arguments are read just once, here. Both passes of Substitute work from the split
        // pairs, so the va_list need not be copied. A text that fills the buffer is rejected
        // rather than split, since its last value could be cut.
        size_t n = FormatTextV(arg_text, sizeof arg_text, arg_format, args);
        if (n >= sizeof arg_text)
            failure = RC(rcRuntime, rcLog, rcTokenizing, rcBuffer, rcInsufficient);
        else if ((failure = LogSplitArgs(arg_format, arg_text, pairs, &argc)) != 0)
            argc = 0;
        else
            NameValueSort(argc, pairs);
    }

    char local[kMessageSize];
    char *text = local;
    size_t text_size = sizeof local;
    if (failure == 0 && (c.flags & kLogFieldMessage) != 0) {
        const char *tmpl = message == nullptr || message[0] == '\0' ? "empty log message" : message;
        // Substitute looks names up by binary search, so the fields must be sorted first.
        // "message" is not among them yet, so a template cannot refer to itself.
        NameValueSort(fb.count, fb.fields);
        size_t needed = 0;
        failure = Substitute(tmpl, text, text_size, &needed, argc, pairs, fb.count, fb.fields);
        if (failure == 0 && needed >= text_size) {
            // Adds the larger of the two sizes to the old one, which leaves room for the NUL: a
            // needed length of 5000 gives 4096 + 5000 = 9096 bytes, and exactly 4096 gives 8192.
            size_t size = text_size + (needed > text_size ? needed : text_size);
            char *grown = static_cast<char *>(MemAlloc(size));
            if (grown == nullptr) {
                failure = RC(rcRuntime, rcLog, rcLogging, rcMemory, rcExhausted);
            } else {
                text = grown;
                text_size = size;
                failure =
                    Substitute(tmpl, text, text_size, &needed, argc, pairs, fb.count, fb.fields);
            }
        }
        if (failure == 0) fb.Point("message", text);
    }
    // Reuses whichever buffer text points to, local or grown. A failed build has not added a
    // "message" field yet, so this adds the only one, even when the channel's flags leave the
    // message out.
    if (failure != 0) {
        size_t n = FormatText(text, text_size, "log failure: %R in '%s'", failure, message);
        text[n < text_size ? n : text_size - 1] = '\0';
        fb.Point("message", text);
    }

    // Sorted again because "message" was appended at the end and formatters search this array by
    // name.
    NameValueSort(fb.count, fb.fields);
    RC result = c.formatter != nullptr
                    ? c.formatter(c.data, &c.holder, argc, pairs, fb.count, fb.fields)
                    : RC(rcRuntime, rcLog, rcLogging, rcFormatter, rcNull);
    // Freed only after the formatter has returned, because the "message" field points into this
    // buffer.
    if (text != local) MemFree(text);
    // The last RC is recorded only once the formatter has succeeded; a channel without a formatter
    // leaves it unchanged.
    if (result == 0 && has_rc) LogSetLastRc(level, rc);
    return result;
}

// The message forms without arguments go through the same builder.
RC LogBuildPlain(LineChannel &c, LogLevel level, bool has_rc, RC rc, const char *message, ...) {
    // The ellipsis exists only to obtain a valid va_list. With a null arg_format the builder never
    // reads it.
    va_list none;
    va_start(none, message);
    RC result = LogBuildMessage(c, level, has_rc, rc, message, nullptr, none);
    va_end(none);
    return result;
}

}  // namespace

RC LogAppMessage(LogLevel level, const char *message) {
    if (level > log_level) return 0;
    return LogBuildPlain(log_app, level, false, 0, message);
}
RC LogLibMessage(LogLevel level, const char *message) {
    if (level > log_level) return 0;
    return LogBuildPlain(log_lib, level, false, 0, message);
}
RC LogAppRc(LogLevel level, RC rc, const char *message) {
    if (level > log_level) return 0;
    return LogBuildPlain(log_app, level, true, rc, message);
}
RC LogLibRc(LogLevel level, RC rc, const char *message) {
    if (level > log_level) return 0;
    return LogBuildPlain(log_lib, level, true, rc, message);
}

RC LogAppArgs(LogLevel level, const char *message, const char *arg_format, ...) {
    if (level > log_level) return 0;
    va_list args;
    va_start(args, arg_format);
    RC rc = LogBuildMessage(log_app, level, false, 0, message, arg_format, args);
    va_end(args);
    return rc;
}
RC LogLibArgs(LogLevel level, const char *message, const char *arg_format, ...) {
    if (level > log_level) return 0;
    va_list args;
    va_start(args, arg_format);
    RC rc = LogBuildMessage(log_lib, level, false, 0, message, arg_format, args);
    va_end(args);
    return rc;
}
RC LogAppRcArgs(LogLevel level, RC rc, const char *message, const char *arg_format, ...) {
    if (level > log_level) return 0;
    va_list args;
    va_start(args, arg_format);
    RC result = LogBuildMessage(log_app, level, true, rc, message, arg_format, args);
    va_end(args);
    return result;
}
// Does no level test of its own, so a message passed here is built whatever the current level is.
RC LogLibRcArgs(LogLevel level, RC rc, const char *message, const char *arg_format, ...) {
    va_list args;
    va_start(args, arg_format);
    RC result = LogBuildMessage(log_lib, level, true, rc, message, arg_format, args);
    va_end(args);
    return result;
}
// The four V forms go straight to the builder without a level test. The caller keeps the duty of
// va_end and must not read further arguments from args after the call.
RC LogAppArgsV(LogLevel level, const char *message, const char *arg_format, va_list args) {
    return LogBuildMessage(log_app, level, false, 0, message, arg_format, args);
}
RC LogLibArgsV(LogLevel level, const char *message, const char *arg_format, va_list args) {
    return LogBuildMessage(log_lib, level, false, 0, message, arg_format, args);
}
RC LogAppRcArgsV(LogLevel level, RC rc, const char *message, const char *arg_format, va_list args) {
    return LogBuildMessage(log_app, level, true, rc, message, arg_format, args);
}
RC LogLibRcArgsV(LogLevel level, RC rc, const char *message, const char *arg_format, va_list args) {
    return LogBuildMessage(log_lib, level, true, rc, message, arg_format, args);
}

LogLevel LogGetLevel() {
    return log_level;
}
RC LogSetLevel(LogLevel level) {
    // Rejects a level above info and keeps the old one, whereas LogAdjustLevel clamps.
    if (level > LogLevelMax) return RC(rcRuntime, rcLog, rcUpdating, rcRange, rcInvalid);
    log_level = level;
    return 0;
}
RC LogAdjustLevel(int32_t delta) {
    // Widened to signed 64 bits so that the sum can neither wrap nor overflow. From level 4, a
    // delta of -10 gives -6 and is clamped to 0; a delta of +10 gives 14 and is clamped to 5.
    int64_t v = static_cast<int64_t>(log_level) + delta;
    log_level = v < 0 ? 0 : v > LogLevelMax ? LogLevelMax : static_cast<LogLevel>(v);
    return 0;
}
const char *const *LogLevelNames() {
    return kLevelNames;
}

// Needs room for the characters only; the NUL is added if a byte is left. "warn" with dsize 4
// succeeds without a NUL, so such a caller must rely on num_writ. An unknown level gives
// "undefined" and still returns 0.
RC LogLevelText(LogLevel level, char *dst, size_t dsize, size_t *num_writ) {
    if (num_writ != nullptr) *num_writ = 0;
    const char *name = level <= LogLevelMax ? kLevelNames[level] : "undefined";
    size_t n = std::strlen(name);
    if (dst == nullptr || dsize < n) return kBufferShort;
    std::memcpy(dst, name, n);
    if (n < dsize) dst[n] = '\0';
    if (num_writ != nullptr) *num_writ = n;
    return 0;
}

RC LogAppWriterSet(WriterFn writer, void *data) {
    return SetHolder(log_app.holder, writer, data);
}
RC LogLibWriterSet(WriterFn writer, void *data) {
    return SetHolder(log_lib.holder, writer, data);
}
RC LogAppWriterUseStdout() {
    return SetHolder(log_app.holder, StdHandleWrite, StdOutputCell());
}
RC LogAppWriterUseStderr() {
    return SetHolder(log_app.holder, StdHandleWrite, StdErrorCell());
}
RC LogLibWriterUseStdout() {
    return SetHolder(log_lib.holder, StdHandleWrite, StdOutputCell());
}
RC LogLibWriterUseStderr() {
    return SetHolder(log_lib.holder, StdHandleWrite, StdErrorCell());
}
WriterFn LogAppWriterGet() {
    return log_app.holder.writer;
}
// A null result means that the library channel is off, which is its state after LogInit.
WriterFn LogLibWriterGet() {
    return log_lib.holder.writer;
}
void *LogAppWriterData() {
    return log_app.holder.data;
}
void *LogLibWriterData() {
    return log_lib.holder.data;
}
WriterHolder *LogAppWriterHolder() {
    return &log_app.holder;
}
WriterHolder *LogLibWriterHolder() {
    return &log_lib.holder;
}
RC LogAppFormatterSet(LogFormatterFn formatter, uint32_t flags, void *data) {
    return FormatterSet(log_app, formatter, flags, data);
}
RC LogLibFormatterSet(LogFormatterFn formatter, uint32_t flags, void *data) {
    return FormatterSet(log_lib, formatter, flags, data);
}
RC LogAppFormatterReset() {
    return FormatterReset(log_app);
}
RC LogLibFormatterReset() {
    return FormatterReset(log_lib);
}
LogFormatterFn LogAppFormatterGet() {
    return log_app.formatter;
}
LogFormatterFn LogLibFormatterGet() {
    return log_lib.formatter;
}
void *LogAppFormatterData() {
    return log_app.data;
}
void *LogLibFormatterData() {
    return log_lib.data;
}

RC LogLastRc() {
    return last_rc;
}
void LogClearLastRc() {
    last_rc = 0;
}
void LogSetLastRc(LogLevel level, RC rc) {
    // Smaller levels are more severe, so warn and info leave the stored RC alone.
    if (level <= LogLevelErr) last_rc = rc;
}

// Ignores the argument pairs, because their values are already inserted in the "message" field.
// envp must be sorted by name, as LogBuildMessage leaves it.
RC LogFormatLine(void *, WriterHolder *out, uint32_t, const NameValue[], uint32_t envc,
                 const NameValue envp[]) {
    const char *message = LineField(envc, envp, "message");
    const NameValue *reason = NameValueFind(envc, envp, "reason");
    // The reason can be absent, when no RC was given, or empty. In both cases the " - " separator
    // is dropped too, giving "<time> tool.<version> warn: text".
    const bool has_reason =
        reason != nullptr && reason->value != nullptr && reason->value[0] != '\0';
    char line[kLineSize];
    size_t n =
        FormatText(line, sizeof line, "%s %s.%s %s: %s%s%.*s\n", LineField(envc, envp, "timestamp"),
                   LineField(envc, envp, "app"), LineField(envc, envp, "version"),
                   LineField(envc, envp, "severity"), has_reason ? reason->value : "",
                   has_reason ? " - " : "", static_cast<int>(LineMessageLength(message)), message);
    return LineWrite(out, line, sizeof line, n);
}

// Can be called again to return to the defaults: it discards the level, last RC, writers and
// formatters set before.
RC LogInit() {
    log_level = LogLevelWarn;
    last_rc = 0;
    LogAppWriterUseStderr();
    SetHolder(log_lib.holder, nullptr, nullptr);
    FormatterReset(log_app);
    FormatterReset(log_lib);
    return 0;
}

RC AppOutputInit(const char *program_path, uint32_t version) {
    if (program_path == nullptr) return RC(rcRuntime, rcLog, rcConstructing, rcString, rcNull);
    if (program_path[0] == '\0') return RC(rcRuntime, rcLog, rcConstructing, rcString, rcEmpty);
    const char *name = program_path;
    // Cutting at the last '/' and then at the last '\' of what remains handles mixed separators.
    // It comes before the search for '.', so dots in directory names do no harm:
    // "C:\v1.2\my.tool.exe" becomes "my.tool.exe" and then "my". A path that ends in a separator
    // gives an empty name.
    if (const char *slash = std::strrchr(name, '/'); slash != nullptr) name = slash + 1;
    if (const char *back = std::strrchr(name, '\\'); back != nullptr) name = back + 1;
    size_t len = std::strcspn(name, ".");
    if (len > kAppNameMax) len = kAppNameMax;
    std::memcpy(app_name, name, len);
    app_name[len] = '\0';
    size_t n = FormatText(app_version, sizeof app_version, "%V", version);
    app_version[n < sizeof app_version ? n : sizeof app_version - 1] = '\0';

    // The handles come first because the writers set up after them use the standard handles. The
    // chain stops at the first failure, but the name and version set above remain.
    RC rc = StdHandlesInit(nullptr, nullptr);
    if (rc == 0) rc = OutUseStdout();
    if (rc == 0) rc = LogInit();
    if (rc == 0) rc = StatusInit();
    return rc;
}

void NameValueSort(uint32_t count, NameValue array[]) {
    if (count < 2 || array == nullptr) return;
    ArraySort(array, count, sizeof array[0], NameCompare, nullptr);
}

// The array must be sorted by NameValueSort. The search keeps the half-open range [lo, hi), so a
// count of 0 returns null at once. With duplicate names it returns whichever entry it meets first,
// not necessarily the first in the array.
const NameValue *NameValueFind(uint32_t count, const NameValue array[], const char *key) {
    if (array == nullptr || key == nullptr) return nullptr;
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        int cmp = KeyCompare(key, array[mid].name);
        if (cmp == 0) return &array[mid];
        if (cmp < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return nullptr;
}

RC LogTimestampText(char *dst, size_t dsize, size_t *num_writ) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return TimestampText(t, dst, dsize, num_writ);
}

RC LogTimestampUtcText(char *dst, size_t dsize, size_t *num_writ) {
    SYSTEMTIME t;
    GetSystemTime(&t);
    return TimestampText(t, dst, dsize, num_writ);
}

RC LogPidText(char *dst, size_t dsize, size_t *num_writ) {
    if (num_writ != nullptr) *num_writ = 0;
    int n = FormatTextStd(dst, dsize, "%u", static_cast<unsigned>(GetCurrentProcessId()));
    // As in TimestampText, a length equal to dsize counts as too long, and num_writ then stays 0.
    if (n < 0 || static_cast<size_t>(n) >= dsize) return kAppBufferShort;
    if (num_writ != nullptr) *num_writ = static_cast<size_t>(n);
    return 0;
}

// Before AppOutputInit the stored name is empty, so this succeeds with length 0. The version
// behaves the same way.
RC LogAppNameText(char *dst, size_t dsize, size_t *num_writ) {
    return CopyText(app_name, dst, dsize, num_writ, kBufferShort);
}

RC LogAppVersionText(char *dst, size_t dsize, size_t *num_writ) {
    return CopyText(app_version, dst, dsize, num_writ, kBufferShort);
}
