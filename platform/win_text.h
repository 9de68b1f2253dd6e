// UTF-8 and UTF-16 conversions of the platform layer, for the paths, names
// and arguments it moves between the POSIX and the Windows side. The layer
// keeps its own coding because it must not depend on the runtime.
#pragma once

#include <string>

#include "platform/win_types.h"

// Appends the UTF-8 form of the UTF-16 text to out. A surrogate pair becomes
// one 4-byte sequence; an unpaired surrogate fails (false) and leaves out
// with what was appended before it. May throw std::bad_alloc.
bool PlatformWideToUtf8(const WCHAR *text, size_t units, std::string *out);

// Appends the UTF-16 form of the UTF-8 text to out. A code point above
// U+FFFF becomes a surrogate pair. Strictly: any invalid byte (a stray
// continuation, a truncated, overlong or surrogate sequence, a value above
// U+10FFFF) fails with false. Leniently (replace set): each such byte becomes
// U+FFFD and the conversion goes on. May throw std::bad_alloc.
bool PlatformUtf8ToWide(const char *text, size_t bytes, bool replace, std::u16string *out);
