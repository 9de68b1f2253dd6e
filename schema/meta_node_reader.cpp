/*
 * Hands a node's text to the scanner chunk by chunk from one buffer: each call moves the unread
 * tail to the front, fills the rest from the node at offset, and points self->str at the result,
 * overwriting the chunk before.
 */
#include "schema/meta_node_reader.h"

#include <cstring>

#include "db/metadata.h"
#include "runtime/text.h"

namespace {

bool NameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

RC VSchemaMetaNodeReader(void *data, TokenText *self, size_t keep) {
    if (data == nullptr || self == nullptr) return RC(rcWEX, rcSchema, rcReading, rcParam, rcNull);
    auto *r = static_cast<VSchemaMetaNodeReaderData *>(data);
    if (r->first) {
        r->first = 0;
        static const char kOldVersion[] = "version 0;";
        StringInit(&self->str, kOldVersion, 10, 10);
        return 0;
    }
    // After the two-byte chunk "ef", a keep of 3 is refused.
    if (keep > self->str.size || keep > kVSchemaMetaChunk)
        return RC(rcWEX, rcSchema, rcReading, rcParam, rcExcessive);
    // The tail may lie in this same buffer and overlap its new place, hence memmove.
    if (keep != 0) std::memmove(r->buffer, self->str.addr + self->str.size - keep, keep);
    uint32_t num_read = 0, remaining = 0;
    const uint32_t room = kVSchemaMetaChunk - static_cast<uint32_t>(keep);
    if (room != 0) {
        RC rc = KMDataNodeRead(r->node, r->offset, r->buffer + keep, room, &num_read, &remaining);
        if (rc != 0) return rc;
    }
    size_t end = keep + num_read;
    if (num_read != 0 && end == kVSchemaMetaChunk) {
        // A name cut at the buffer's end that follows a '.' is read again
        // whole by the next call; the chunk must still bring a new byte.
        size_t at = end;
        while (at > keep && NameByte(r->buffer[at - 1])) --at;
        if (at > keep + 1 && r->buffer[at - 1] == '.') end = at - 1;
    }
    StringInit(&self->str, r->buffer, static_cast<uint32_t>(end), Utf8Count(r->buffer, end));
    // Kept bytes were counted before, and a name held back by the lowered end must be read again.
    r->offset += static_cast<uint32_t>(end - keep);
    return 0;
}
