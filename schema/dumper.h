// The schema dumper: writes a schema chain back as schema-language text
// through a caller's flush callback, in a compact form (one line, no
// optional blanks) or a pretty form (indented, one declaration per line);
// the whole chain, one kind of declaration, or one named object with
// everything it depends on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/rc.h"
#include "schema/schema.h"

// Mode bits: the low byte 1 selects the compact form; bits 8 to 14 one kind
// of declaration; bit 15 writes only marked objects.
enum : uint32_t {
    sdmPrint = 0,
    sdmCompact = 1,
    sdmKindShift = 8,
    sdmKindMask = 0x7f00,
    sdmMarkedOnly = 0x8000,
};

// The kinds selected by bits 8 to 14.
enum : uint32_t {
    sdmAll = 0,
    sdmDatatypes = 1,
    sdmTypesets = 2,
    sdmFormats = 3,
    sdmConstants = 4,
    sdmFunctions = 5,
    sdmPhysicals = 6,
    sdmTables = 7,
    sdmDatabases = 8,
};

typedef RC (*VSchemaDumpFlush)(void *data, const char *bytes, size_t count);

// With a non-empty name, only the named object and what it depends on.
RC VSchemaDump(const VSchema *self, uint32_t mode, const char *decl, VSchemaDumpFlush flush,
               void *data);

// "%T" text of a typedecl into a caller's buffer, in the compact form; the
// writer behind VTypedeclToText.
RC VSchemaDumpTypedecl(const VSchema *self, const VTypedecl *td, char *buffer, size_t bsize);
