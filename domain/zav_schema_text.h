// The embedded domain schema text: plain ASCII without line breaks or NUL,
// generated at build time from domain/zav_schema.txt. Its size is stored
// beside it; nothing relies on a terminator.
#pragma once

#include <cstdint>

extern const char ZAVSchemaText[];
extern const uint32_t ZAVSchemaTextSize;
