// The application frame: argument conversion for the wide-character entry
// point, the frame's main, and the quit and hang-up checks that long loops
// consult.
#pragma once

#include "platform/win_types.h"
#include "runtime/rc.h"

// UTF-8 text of one wide argument with paths rewritten to the '/' form every
// directory operation expects: C:\d\x becomes /C/d/x, a root-relative path is
// made absolute (C:/d/x), /cygdrive/c/x becomes /c/x, \\srv\sh stays a
// network path (//srv/sh); every other backslash becomes '/'. A heap text
// (MemFree) or NULL when memory or the full-path lookup fails.
char *WideArgToPath(const WCHAR *arg);

// Sets up the output channels under the program's name and version, then
// runs the dump tool; the first non-zero RC of these steps.
RC AppMain(int argc, char *argv[]);
// 3 when AppMain fails, else 0.
int AppMainStatus(int argc, char *argv[]);

// 0 while no quit or hang-up was signalled (nothing signals on this platform).
RC AppQuitCheck();
RC AppHangupCheck();
RC AppSignalQuit();
RC AppSignalHangup();
RC AppIgnoreHangup();
