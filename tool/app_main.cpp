// The application frame.
#include "tool/app_main.h"

#include <cctype>

#include "platform/windows.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/text.h"
#include "runtime/writer.h"
#include "tool/dump_main.h"

namespace {

// Process-wide; no console-control handler sets them here.
uint32_t quit_flag = 0;
uint32_t hangup_flag = 0;
uint8_t ignore_hangup_flag = 0;

bool IsSlash(WCHAR c) {
    return c == ZAV_WIDE('\\') || c == ZAV_WIDE('/');
}

// Matches forward slashes and lower case only. A shorter argument fails at its NUL, so nothing
// beyond its end is read.
bool StartsWithCygdrive(const WCHAR *arg) {
    static const WCHAR kCygdrive[] = ZAV_WIDE("/cygdrive/");
    for (size_t i = 0; kCygdrive[i] != 0; ++i) {
        if (arg[i] != kCygdrive[i]) {
            return false;
        }
    }
    return true;
}

// The absolute form must fit the classic path limit with its NUL.
bool FullPath(const WCHAR *arg, WCHAR (&full)[MAX_PATH]) {
    // When the buffer is too small the call returns the size needed, so a result of MAX_PATH or
    // more is a failure too.
    const DWORD units = GetFullPathNameW(arg, MAX_PATH, full, nullptr);
    return units != 0 && units < MAX_PATH;
}

// A set flag is logged at level info (when that level is on) and refused.
RC FlagCheck(uint32_t flag, const char *message, RC refusal) {
    if (flag == 0) {
        return 0;
    }
    // The refusal is returned whether or not the message can be logged.
    if (LogAppWriterGet() != nullptr && LogGetLevel() >= LogLevelInfo) {
        LogAppMessage(LogLevelInfo, message);
    }
    return refusal;
}

}  // namespace

// Chooses the wide text first (the argument, its tail or its absolute form), then converts it once
// into a heap buffer and replaces the backslashes last.
char *WideArgToPath(const WCHAR *arg) {
    if (arg == nullptr) {
        return nullptr;
    }
    WCHAR full[MAX_PATH];
    const WCHAR *text = arg;
    bool drive = false;
    // Tested before isalpha, which is defined only for values that fit an unsigned char.
    if (arg[0] >= 0x80) {
        // not a path this frame rewrites
    } else if (IsSlash(arg[0])) {
        if (IsSlash(arg[1])) {
            // a network path keeps its two leading separators
        } else if (StartsWithCygdrive(arg)) {
            // Skips the 9 units of "/cygdrive" and keeps the slash that follows.
            text = arg + 9;
        } else {
            // Root-relative: the absolute text keeps its drive letter and colon.
            if (!FullPath(arg, full)) {
                return nullptr;
            }
            text = full;
        }
    } else if (isalpha(static_cast<int>(arg[0])) && arg[1] == ZAV_WIDE(':')) {
        // Set only for arguments that name a drive themselves, so a root-relative path made
        // absolute keeps its "C:/" form.
        drive = true;
        // "C:x" and a bare "C:" depend on the drive's current directory and need the lookup;
        // "C:\x" is used as it stands, so MAX_PATH does not limit it.
        if (!IsSlash(arg[2])) {
            if (!FullPath(arg, full)) {
                return nullptr;
            }
            text = full;
        }
    }

    size_t wide_bytes = 0;
    size_t utf8_size = 0;
    WideMeasureUtf8(text, &wide_bytes, &utf8_size);
    char *path = static_cast<char *>(MemAlloc(utf8_size + 1));
    if (path == nullptr) {
        return nullptr;
    }
    // Both sizes must cover the two units of "X:", or the subtractions below would wrap.
    if (drive && utf8_size >= 2 && wide_bytes >= 2 * sizeof(WCHAR)) {
        // "X:" becomes "/X": same size, the colon dropped.
        path[0] = '/';
        path[1] = static_cast<char>(text[0] & 0xff);
        // For "C:\d" utf8_size is 4: two bytes are already set, and the room of 3 holds "\d" and
        // the NUL.
        WideToUtf8(path + 2, utf8_size - 1, text + 2, wide_bytes - 2 * sizeof(WCHAR));
    } else {
        WideToUtf8(path, utf8_size + 1, text, wide_bytes);
    }
    path[utf8_size] = '\0';
    // Working on UTF-8 bytes is sound here, because a backslash byte never occurs inside a
    // multi-byte sequence.
    for (size_t i = 0; i < utf8_size; ++i) {
        if (path[i] == '\\') {
            path[i] = '/';
        }
    }
    return path;
}

// Each step runs only if the ones before it returned 0, so the log and status writers are set
// before DumpMain starts. A null argv or zero argc passes a null program name.
RC AppMain(int argc, char *argv[]) {
    RC rc = AppOutputInit(argc > 0 && argv != nullptr ? argv[0] : nullptr, DumpVersion());
    if (rc == 0) {
        rc = LogLibWriterUseStderr();
    }
    if (rc == 0) {
        rc = StatusLibWriterUseStdout();
    }
    if (rc == 0) {
        rc = DumpMain(argc, argv);
    }
    return rc;
}

int AppMainStatus(int argc, char *argv[]) {
    return AppMain(argc, argv) != 0 ? 3 : 0;
}

RC AppQuitCheck() {
    return FlagCheck(quit_flag, "EXITING...",
                     RC(rcExe, rcProcess, rcExecuting, rcProcess, rcCanceled));
}

RC AppHangupCheck() {
    return FlagCheck(hangup_flag, "HANGUP...\n",
                     RC(rcExe, rcProcess, rcExecuting, rcProcess, rcIncomplete));
}

// Returns an error and leaves quit_flag alone, so AppQuitCheck does not change its answer.
RC AppSignalQuit() {
    return RC(rcExe, rcProcess, rcSignaling, rcNoObj, rcUnknown);
}

RC AppSignalHangup() {
    return RC(rcExe, rcProcess, rcSignaling, rcNoObj, rcUnknown);
}

RC AppIgnoreHangup() {
    ignore_hangup_flag = 1;
    return 0;
}
