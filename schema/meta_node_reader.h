// Feeds the schema text stored in a metadata node to the schema parser in
// chunks of at most 65535 bytes, never cutting a physical member name
// ".name" between two chunks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/rc.h"
#include "runtime/token.h"

struct KMDataNode;

constexpr uint32_t kVSchemaMetaChunk = 65535;

struct VSchemaMetaNodeReaderData {
    const KMDataNode *node;
    uint32_t offset;  // bytes of the value delivered so far
    char buffer[kVSchemaMetaChunk];
    uint8_t first;  // deliver "version 0;" before the stored text
};

// A TokenTextReadFn; data is a VSchemaMetaNodeReaderData.
RC VSchemaMetaNodeReader(void *data, TokenText *self, size_t keep);
