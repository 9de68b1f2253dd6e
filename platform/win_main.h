// The program's entry as on Windows: the layer's own main (the target
// zav_platform_main) turns the UTF-8 arguments into UTF-16 and calls wmain,
// which the program defines, and returns its status. An invalid byte becomes
// U+FFFD; a code point above U+FFFF becomes a surrogate pair. Signals keep
// their default actions.
#pragma once

#include "platform/win_types.h"

int wmain(int argc, WCHAR *argv[]);
