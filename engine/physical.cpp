/*
 * Loads one physical column of a table and serves its rows as blobs. VPhysicalLoad looks for a
 * stored column (kcol), then for a static one kept in the table's metadata (knode), and takes the
 * id range, type and encoding from what it finds. VPhysicalProdMake wraps the result as a
 * production of kind 0, decoded, or kind 1, stored. Decoded reads answer from the static row or
 * pass the request to b2p; stored reads copy the column's bytes and check them. VPhysicalMake
 * comes first and VPhysicalWhack last, also after a failed load.
 */
#include "engine/physical.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/table.h"
#include "runtime/byte_order.h"
#include "runtime/crc32.h"
#include "runtime/log.h"
#include "runtime/md5.h"
#include "runtime/memory.h"
#include "schema/meta_node_reader.h"

namespace {

constexpr uint32_t kTypeMax = 256;
constexpr uint32_t kAttrMax = 65536;

bool NotFound(RC rc) {
    return GetRCState(rc) == rcNotFound;
}

struct HeapText {
    char *p = nullptr;
    explicit HeapText(size_t n) : p(static_cast<char *>(MemAlloc(n))) {}
    ~HeapText() { MemFree(p); }
};

// Member name without its '.'.
const char *MemberName(const VPhysical *self, int *len) {
    // The result points into the member's own symbol and is bounded by len, so callers print it
    // with %.*s. ".run" gives "run" and 3; an empty name gives length 0.
    const String &s = self->smbr->name->name;
    *len = s.size > 0 ? int(s.size - 1) : 0;
    return s.size > 0 ? s.addr + 1 : s.addr;
}

// The member's declared physical encoding, or NULL.
const VSchemaPhysEncExpr *DeclaredEncoding(const VSchemaPhysMember *m) {
    if (m->type != nullptr && m->type->kind == ePhysEncExpr)
        return reinterpret_cast<const VSchemaPhysEncExpr *>(m->type);
    return nullptr;
}

// Parses the node's value as schema text; "version 0;" goes first when asked.
RC ParseNode(VSchema *schema, const KMDataNode *node, const char *source, bool v0) {
    auto *reader =
        static_cast<VSchemaMetaNodeReaderData *>(MemAlloc(sizeof(VSchemaMetaNodeReaderData)));
    if (reader == nullptr) return RC(rcWEX, rcColumn, rcLoading, rcMemory, rcExhausted);
    reader->node = node;
    reader->offset = 0;
    reader->first = v0 ? 1 : 0;
    // The parser pulls text through the callback while reader keeps the position, so reader is
    // freed once the parse has returned, whether or not it worked.
    RC rc = VSchemaParseTextCallback(schema, source, VSchemaMetaNodeReader, reader);
    MemFree(reader);
    return rc;
}

RC CheckTypes(VPhysical *self, const VSchema *schema, const VTypedecl &stored,
              const char *message) {
    // decl refers to the schema member itself, so a member without a type keeps the stored one
    // after this load. A declared type must share an ancestor with the stored type, or the load
    // fails.
    VTypedecl &decl = self->smbr->td;
    if (decl.type_id == 0) {
        decl = stored;
        return 0;
    }
    if (!VTypedeclCommonAncestor(&decl, schema, &stored, nullptr, nullptr)) {
        int len = 0;
        const char *name = MemberName(self, &len);
        LogLibArgs(LogLevelInt, message, "name=%.*s", len, name);
        return RC(rcWEX, rcColumn, rcLoading, rcType, rcInconsistent);
    }
    return 0;
}

RC EstablishEncoding(VPhysical *self, VSchema *schema, const char *expr, const char *source,
                     VTypedecl *td) {
    VSchemaExpr *enc = nullptr;
    RC rc = VSchemaParsePhysicalEncoding(schema, td, &enc, expr, source);
    if (rc != 0) {
        LogLibArgs(LogLevelInt, "failed to establish column type from '$(expr)'", "expr=%s", expr);
        return rc;
    }
    // The old expression is dropped after the new one has parsed, so a failed parse leaves enc as
    // it was. self owns the new reference until VPhysicalWhack.
    if (self->enc != nullptr) VSchemaExprRelease(self->enc);
    self->enc = enc;
    return 0;
}

RC LoadSchema(VPhysical *self, VSchema *schema, const KMDataNode *node, VTypedecl *stored) {
    // The node's text is parsed before its type is resolved, because that text may declare the
    // type.
    RC rc = ParseNode(schema, node, "VPhysicalLoadSchema", false);
    HeapText text(kAttrMax);
    if (rc == 0 && text.p == nullptr) rc = RC(rcWEX, rcColumn, rcLoading, rcMemory, rcExhausted);
    uint32_t size = 0;
    if (rc == 0) rc = KMDataNodeReadAttr(node, "type", text.p, kAttrMax, &size);
    if (rc == 0) rc = VSchemaResolveTypedecl(schema, stored, "%s", text.p);
    if (rc != 0) return rc;
    // text can be reused, as the type name has already been resolved into stored. A node without
    // an expr is accepted and leaves enc untouched.
    rc = KMDataNodeReadAttr(node, "expr", text.p, kAttrMax, &size);
    if (NotFound(rc)) return 0;
    if (rc != 0) return rc;
    VTypedecl etd{};
    if ((rc = EstablishEncoding(self, schema, text.p, "VPhysicalLoadSchema", &etd)) != 0) return rc;
    // What the encoding yields has to convert to the stored type; otherwise the metadata
    // contradicts itself and the column is refused.
    if (!VTypedeclToTypedecl(&etd, schema, stored, nullptr, nullptr)) {
        int len = 0;
        const char *name = MemberName(self, &len);
        LogLibArgs(LogLevelInt, "inconsistent metadata for column '$(name)'", "name=%.*s", len,
                   name);
        return RC(rcWEX, rcColumn, rcLoading, rcType, rcInconsistent);
    }
    return 0;
}

// Builds a physical type from the names in the metadata, parses it into schema and uses it as the
// encoding. With type U8, schema dec and encoding type B8 the text is "version 1;physical U8
// dec_only:phys#1{decode{B8 k=@;return dec(k);}}", and dec_only:phys#1 is then parsed as the
// expression.
RC LoadV1Schema(VPhysical *self, VSchema *schema, const KMDataNode *node, VTypedecl *stored) {
    RC rc = ParseNode(schema, node, "VPhysicalLoadV1Schema", true);
    if (rc != 0) return rc;
    char type[kTypeMax], dname[kTypeMax], etype[kTypeMax], escheme[kTypeMax];
    uint32_t size = 0;
    if ((rc = KMDataNodeReadAttr(node, "type", type, sizeof type, &size)) != 0) return rc;
    if ((rc = VSchemaResolveTypedecl(schema, stored, "%s", type)) != 0) return rc;
    const void *addr = nullptr;
    uint32_t vsize = 0;
    // A decoding node with an empty value gives a type but no decoding step: stored is set and enc
    // stays as it was.
    if (KMDataNodeAddr(node, &addr, &vsize) == 0 && vsize == 0) return 0;
    if ((rc = KMDataNodeReadAttr(node, "schema", dname, sizeof dname, &size)) != 0) return rc;
    char only[kTypeMax + 8];
    std::snprintf(only, sizeof only, "%s_only", dname);
    std::string text;
    const KMDataNode *enc = nullptr;
    // A missing encoding node is a normal case: the decode step then takes its input as opaque.
    rc = KMetadataOpenNodeRead(self->kmeta, &enc, "encoding");
    // The stored names go in as arguments, never as the format.
    char buf[4 * kTypeMax + 128];
    if (rc == 0) {
        rc = KMDataNodeReadAttr(enc, "schema", escheme, sizeof escheme, &size);
        if (rc == 0) rc = KMDataNodeReadAttr(enc, "type", etype, sizeof etype, &size);
        KMDataNodeRelease(enc);
        if (rc != 0) return rc;
        std::snprintf(buf, sizeof buf,
                      "version 1;physical %s %s:phys#1{decode{%s k=@;return %s(k);}}", type, only,
                      etype, dname);
    } else if (NotFound(rc)) {
        std::snprintf(buf, sizeof buf,
                      "version 1;physical %s %s:phys#1{decode{opaque k=@;return %s(k);}}", type,
                      only, dname);
    } else {
        return rc;
    }
    if ((rc = VSchemaParseText(schema, "VPhysicalLoadV1Schema", buf, std::strlen(buf))) != 0)
        return rc;
    char expr[kTypeMax + 16];
    std::snprintf(expr, sizeof expr, "%s:phys#1", only);
    VTypedecl etd{};
    if ((rc = EstablishEncoding(self, schema, expr, "VPhysicalLoadV1Schema", &etd)) != 0) return rc;
    // The member gets a reference of its own, because VPhysicalWhack releases self->enc and could
    // otherwise free the expression the member still points to.
    if (self->smbr->type == nullptr) {
        VSchemaExprAddRef(self->enc);
        self->smbr->type = self->enc;
    }
    return 0;
}

RC LoadMetadata(VPhysical *self, VSchema *schema, VTypedecl *stored) {
    const KMDataNode *node = nullptr;
    // The row length is optional; when the node is absent fixed_len keeps the 0 from
    // VPhysicalMake.
    RC rc = KMetadataOpenNodeRead(self->kmeta, &node, "row-len");
    if (rc == 0) {
        rc = KMDataNodeReadAsU32(node, &self->fixed_len);
        KMDataNodeRelease(node);
        if (rc != 0) return rc;
    }
    // "schema" alone decides the result when present. "decoding" is the fallback, and a column
    // with neither has no type to load, so the result is rcNotFound.
    rc = KMetadataOpenNodeRead(self->kmeta, &node, "schema");
    if (rc == 0) {
        rc = LoadSchema(self, schema, node, stored);
        KMDataNodeRelease(node);
        return rc;
    }
    if (!NotFound(rc)) return rc;
    rc = KMetadataOpenNodeRead(self->kmeta, &node, "decoding");
    if (NotFound(rc)) return RC(rcWEX, rcColumn, rcLoading, rcSchema, rcNotFound);
    if (rc != 0) return rc;
    rc = LoadV1Schema(self, schema, node, stored);
    KMDataNodeRelease(node);
    return rc;
}

RC LoadColumnType(VPhysical *self, VSchema *schema) {
    int64_t first = 0;
    uint64_t count = 0;
    if (RC rc = KColumnIdRange(self->kcol, &first, &count)) return rc;
    // Both ends are inclusive: first 1 and count 10 give 1 to 10. A count of 0 puts stop_id below
    // start_id, so no row passes the range test in VPhysicalReadKColumn.
    self->start_id = first;
    self->stop_id = first + int64_t(count) - 1;
    // Without metadata there is no stored type to compare. The declared encoding decides no_hdr,
    // which makes VPhysicalReadKColumn put a header before the data.
    if (self->kmeta == nullptr) {
        const VSchemaPhysEncExpr *enc = DeclaredEncoding(self->smbr);
        self->no_hdr = enc != nullptr && enc->phys != nullptr ? enc->phys->no_hdr : 0;
        return 0;
    }
    VTypedecl stored{};
    if (RC rc = LoadMetadata(self, schema, &stored)) return rc;
    return CheckTypes(self, schema, stored,
                      "inconsistent schema and actual types for column '$(name)'");
}

RC LoadStatic(VPhysical *self, VSchema *schema, const VTable *table) {
    // Opened just to prove that it exists: a static column without a row fails at load, not at its
    // first read.
    const KMDataNode *row = nullptr;
    if (RC rc = KMDataNodeOpenNodeRead(self->knode, &row, "row")) return rc;
    KMDataNodeRelease(row);
    const KMDataNode *node = nullptr;
    RC rc = KMDataNodeOpenNodeRead(self->knode, &node, "start_id");
    if (rc == 0) {
        rc = KMDataNodeReadAsI64(node, &self->sstart_id);
        KMDataNodeRelease(node);
        if (rc != 0) return rc;
        if ((rc = KMDataNodeOpenNodeRead(self->knode, &node, "row_count")) != 0) return rc;
        uint64_t count = 0;
        rc = KMDataNodeReadAsU64(node, &count);
        KMDataNodeRelease(node);
        if (rc != 0) return rc;
        // start + count - 1 must stay an id; no rows at the first id has no last one.
        uint64_t start = uint64_t(self->sstart_id);
        // The unsigned subtraction gives the number of ids after start, also for a negative one:
        // for -2 it is 2^63 + 1. Start 5 with count 3 ends at 7; count 0 ends at start - 1, an
        // empty range.
        if (count == 0 ? self->sstart_id == INT64_MIN : count - 1 > uint64_t(INT64_MAX) - start)
            return RC(rcWEX, rcColumn, rcLoading, rcRange, rcExcessive);
        self->sstop_id = int64_t(start + (count - 1));
    } else if (NotFound(rc)) {
        // Without a stored range the row covers ids from 1 to the "spot" sequence, or to "." when
        // that can't be read, or just id 1 when neither can.
        self->sstart_id = 1;
        int64_t last = 0;
        if (KMetadataReadSequence(table->meta, "spot", &last) == 0 ||
            KMetadataReadSequence(table->meta, ".", &last) == 0)
            self->sstop_id = last;
        else
            self->sstop_id = 1;
    } else {
        return rc;
    }
    char type[kTypeMax];
    uint32_t size = 0;
    if ((rc = KMDataNodeReadAttr(self->knode, "type", type, sizeof type, &size)) != 0) return rc;
    VTypedecl stored{};
    if ((rc = VSchemaResolveDatatype(schema, &stored, "%s", type)) != 0) return rc;
    return CheckTypes(self, schema, stored,
                      "inconsistent schema and actual types for static column '$(name)'");
}

// Reads the whole payload, however many pieces the file gives it in.
RC ReadPayload(const KColumnBlob *blob, uint8_t *dst, uint32_t size) {
    uint32_t done = 0;
    while (done < size) {
        uint32_t got = 0, remaining = 0;
        if (RC rc = KColumnBlobRead(blob, done, dst + done, size - done, &got, &remaining))
            return rc;
        // Without progress the same request would repeat for ever, so it counts as an incomplete
        // transfer.
        if (got == 0) return RC(rcWEX, rcColumn, rcReading, rcTransfer, rcIncomplete);
        done += got;
    }
    return 0;
}

// Checks the payload already read against the checksum stored after it.
RC Validate(const KColumn *col, const KColumnBlob *blob, const uint8_t *payload, uint32_t size) {
    if (col->checksum == kdbChecksumNone || size == 0) return 0;
    uint8_t trailer[16];
    uint32_t want = col->checksum == kdbChecksumCRC32 ? 4 : 16;
    if (col->checksum != kdbChecksumCRC32 && col->checksum != kdbChecksumMD5) return 0;
    uint32_t done = 0;
    while (done < want) {
        size_t got = 0;
        if (RC rc = KColumnDataRead(&col->df, &blob->pmap, uint64_t(size) + done, trailer + done,
                                    want - done, &got))
            return rc;
        if (got == 0) return RC(rcDB, rcBlob, rcValidating, rcBlob, rcCorrupt);
        done += uint32_t(got);
    }
    if (col->checksum == kdbChecksumCRC32) {
        uint32_t crc = Crc32Update(0, payload, size);
        // The stored CRC is a number, so it is swapped when the blob's byte order is foreign. The
        // MD5 below is compared as plain bytes and needs no swap.
        if (Load32(trailer, blob->bswap != 0) != crc)
            return RC(rcDB, rcBlob, rcValidating, rcBlob, rcCorrupt);
        return 0;
    }
    Md5State md5;
    Md5Init(&md5);
    Md5Append(&md5, payload, size);
    uint8_t digest[16];
    Md5Finish(&md5, digest);
    if (std::memcmp(digest, trailer, 16) != 0)
        return RC(rcDB, rcBlob, rcValidating, rcBlob, rcCorrupt);
    return 0;
}

// Takes the element size from self->elem_bits, which VPhysicalProdMake sets for kind 0. While that
// is still 0, static reads fail with rcInvalid.
RC ReadDecoded(void *src, VBlob **out, int64_t row, uint32_t) {
    auto *self = static_cast<VPhysical *>(src);
    return VPhysicalRead(self, out, row, self->elem_bits);
}

RC ReadStored(void *src, VBlob **out, int64_t row, uint32_t) {
    return VPhysicalReadKColumn(static_cast<VPhysical *>(src), out, row);
}

RC IdRange(void *src, int64_t *first, int64_t *last) {
    auto *self = static_cast<const VPhysical *>(src);
    if (self == nullptr) return RC(rcWEX, rcColumn, rcReading, rcSelf, rcNull);
    if (self->knode != nullptr) {
        *first = self->sstart_id;
        *last = self->sstop_id;
        return 0;
    }
    if (self->kcol != nullptr) {
        *first = self->start_id;
        *last = self->stop_id;
        return 0;
    }
    return RC(rcWEX, rcColumn, rcReading, rcRange, rcEmpty);
}

uint32_t FixedRowLen(void *src, int64_t) {
    return src != nullptr ? static_cast<const VPhysical *>(src)->fixed_len : 0;
}

const VPhysicalSourceVt kDecodedVt = {1, ReadDecoded, IdRange, FixedRowLen, nullptr};
const VPhysicalSourceVt kStoredVt = {1, ReadStored, IdRange, FixedRowLen, nullptr};

}  // namespace

RC VPhysicalMake(VPhysical **out, const VCursor *curs, VSchemaPhysMember *smbr) {
    if (out == nullptr) return RC(rcWEX, rcColumn, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    // Zeroed memory is relied on later: null handles tell reads, range queries and VPhysicalWhack
    // what was opened. curs and smbr are borrowed and not released there.
    auto *self = static_cast<VPhysical *>(MemAllocZero(1, sizeof(VPhysical)));
    if (self == nullptr) return RC(rcWEX, rcColumn, rcConstructing, rcMemory, rcExhausted);
    self->curs = curs;
    self->smbr = smbr;
    *out = self;
    return 0;
}

void VPhysicalWhack(VPhysical *self) {
    if (self == nullptr) return;
    if (self->enc != nullptr) VSchemaExprRelease(self->enc);
    // A loaded VPhysical has one of its two sources open, so these releases are also called with
    // null handles.
    KMDataNodeRelease(self->knode);
    KMetadataRelease(self->kmeta);
    KColumnRelease(self->kcol);
    MemFree(self);
}

RC VPhysicalLoad(VPhysical *self, VSchema *schema, const VTable *table) {
    if (self == nullptr || schema == nullptr || table == nullptr)
        return RC(rcWEX, rcColumn, rcLoading, rcParam, rcNull);
    int len = 0;
    const char *name = MemberName(self, &len);
    // A handle opened here stays in self even if a later step fails, so the caller still has to
    // pass self to VPhysicalWhack.
    RC rc = KTableOpenColumnRead(table->ktbl, &self->kcol, "%.*s", len, name);
    if (rc == 0) {
        rc = KColumnOpenMetadataRead(self->kcol, &self->kmeta);
        if (rc != 0 && !NotFound(rc)) return rc;
        return LoadColumnType(self, schema);
    }
    // Just a missing column leads on to the static lookup; other failures are returned, so an
    // unreadable column isn't taken for a static one.
    if (!NotFound(rc)) return rc;
    if (table->col_node == nullptr) return RC(rcWEX, rcTable, rcOpening, rcColumn, rcNotFound);
    if ((rc = KMDataNodeOpenNodeRead(table->col_node, &self->knode, "%.*s", len, name)) != 0)
        return rc;
    return LoadStatic(self, schema, table);
}

RC VPhysicalProdMake(VProduction **out, Vector *owned, VPhysical *phys, uint8_t sub_kind,
                     const char *name, const VFormatdecl *fd, const VTypeDescriptor *desc) {
    if (out == nullptr) return RC(rcWEX, rcProduction, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    if (sub_kind > 1) return RC(rcWEX, rcProduction, rcConstructing, rcType, rcInvalid);
    RC rc = VPhysicalProdMake(out, owned, name, fd, desc, sub_kind == 0 ? &kDecodedVt : &kStoredVt,
                              phys);
    if (rc != 0) return rc;
    (*out)->sub_kind = sub_kind;
    // The size goes into the shared VPhysical for ReadDecoded, so it is that of the last kind 0
    // production made with a descriptor. VPhysicalProdRead uses its own descriptor instead.
    if (sub_kind == 0 && phys != nullptr && desc != nullptr)
        phys->elem_bits = VTypeDescriptorBits(desc);
    return 0;
}

RC VPhysicalProdRead(VProduction *prod, VBlob **out, int64_t row) {
    if (out == nullptr) return RC(rcWEX, rcProduction, rcReading, rcParam, rcNull);
    *out = nullptr;
    if (prod == nullptr) return RC(rcWEX, rcProduction, rcReading, rcSelf, rcNull);
    // The cast holds for productions made by VPhysicalProdMake, which keeps the VPhysical in src.
    auto *p = reinterpret_cast<VPhysicalProd *>(prod);
    auto *phys = static_cast<VPhysical *>(p->src);
    if (phys == nullptr) return RC(rcWEX, rcColumn, rcReading, rcSelf, rcNull);
    switch (prod->sub_kind) {
    case 0:
        return VPhysicalRead(phys, out, row, VTypeDescriptorBits(&prod->desc));
    case 1:
        return VPhysicalReadKColumn(phys, out, row);
    default:
        return RC(rcWEX, rcProduction, rcReading, rcType, rcInvalid);
    }
}

uint32_t VPhysicalProdFixedRowLen(const VProduction *prod) {
    if (prod == nullptr) return 0;
    auto *phys = static_cast<const VPhysical *>(reinterpret_cast<const VPhysicalProd *>(prod)->src);
    return phys != nullptr ? phys->fixed_len : 0;
}

RC VPhysicalRead(VPhysical *self, VBlob **out, int64_t row, uint32_t elem_bits) {
    if (out == nullptr) return RC(rcWEX, rcColumn, rcReading, rcParam, rcNull);
    *out = nullptr;
    if (self == nullptr) return RC(rcWEX, rcColumn, rcReading, rcSelf, rcNull);
    // A static row needs no b2p. Rows outside its range, and rows of a stored column, go to b2p
    // and count as not found while it is null.
    if (self->knode != nullptr && row >= self->sstart_id && row <= self->sstop_id)
        return VPhysicalReadStatic(out, elem_bits, self);
    if (self->b2p == nullptr) return RC(rcWEX, rcColumn, rcReading, rcRow, rcNotFound);
    return VProductionReadBlob(self->b2p, out, row, 1);
}

RC VPhysicalReadStatic(VBlob **out, uint32_t elem_bits, const VPhysical *self) {
    if (out == nullptr) return RC(rcWEX, rcColumn, rcReading, rcParam, rcNull);
    *out = nullptr;
    if (self == nullptr || self->knode == nullptr)
        return RC(rcWEX, rcColumn, rcReading, rcSelf, rcNull);
    if (elem_bits == 0) return RC(rcWEX, rcColumn, rcReading, rcType, rcInvalid);
    bool reversed = false;
    RC rc = KMDataNodeByteOrder(self->knode, &reversed);
    if (rc != 0) return rc;
    const KMDataNode *row = nullptr;
    if ((rc = KMDataNodeOpenNodeRead(self->knode, &row, "row")) != 0) return rc;
    const void *addr = nullptr;
    uint32_t bytes = 0;
    rc = KMDataNodeAddr(row, &addr, &bytes);
    // Without a "size" node the whole stored row counts. With one, the length is in bits: 3
    // elements of 4 bits give 12 over 2 bytes, which divides by 4, stays within 16 and copies (12
    // + 7) / 8 = 2 bytes.
    uint64_t bits = uint64_t(bytes) * 8;
    const KMDataNode *size = nullptr;
    if (rc == 0 && KMDataNodeOpenNodeRead(self->knode, &size, "size") == 0) {
        rc = KMDataNodeReadAsU64(size, &bits);
        KMDataNodeRelease(size);
    }
    // A size past the stored bytes would leave the buffer's tail unset.
    if (rc == 0 && (bits % elem_bits != 0 || bits > uint64_t(bytes) * 8))
        rc = RC(rcWEX, rcColumn, rcReading, rcRow, rcCorrupt);
    BitBuffer buf{};
    if (rc == 0) rc = BitBufferMake(&buf, elem_bits, bits / elem_bits);
    // addr comes from the open row node, so the copy is made before row is released.
    if (rc == 0 && bits > 0) std::memcpy(buf.base, addr, size_t((bits + 7) / 8));
    KMDataNodeRelease(row);
    // The blob spans the full static range, not just the requested row. Its bytes stay in stored
    // order, and a reversed order is noted in the blob.
    if (rc == 0)
        rc = VBlobCreateFromData(out, self->sstart_id, self->sstop_id, &buf,
                                 reversed ? vboBigEndian : vboNative);
    BitBufferWhack(&buf);
    return rc;
}

RC VPhysicalReadKColumn(VPhysical *self, VBlob **out, int64_t row) {
    if (out == nullptr) return RC(rcWEX, rcColumn, rcReading, rcParam, rcNull);
    *out = nullptr;
    if (self == nullptr || self->kcol == nullptr || row < self->start_id || row > self->stop_id)
        return RC(rcWEX, rcColumn, rcReading, rcRow, rcNotFound);
    const KColumnBlob *kb = nullptr;
    RC rc = KColumnOpenBlobRead(self->kcol, &kb, row);
    if (rc != 0) return rc;
    uint32_t none = 0, size = 0;
    int64_t first = 0;
    uint32_t count = 0;
    // A read of no bytes asks how much there is: from offset 0 the remaining count is the full
    // payload.
    rc = KColumnBlobRead(kb, 0, nullptr, 0, &none, &size);
    if (rc == 0) rc = KColumnBlobIdRange(kb, &first, &count);
    // Leaves room for two header bytes before the payload. The buffer length is added in 64 bits,
    // so a payload near 2^32 can't wrap it, and the checksum is run over the payload without the
    // header.
    uint32_t h = self->no_hdr ? 2 : 0;
    BitBuffer buf{};
    if (rc == 0) rc = BitBufferMake(&buf, 8, uint64_t(h) + size);
    if (rc == 0) rc = ReadPayload(kb, buf.base + h, size);
    if (rc == 0) rc = Validate(self->kcol, kb, buf.base + h, size);
    if (rc == 0 && h != 0) {
        // A version 1 envelope: little-endian, every row of length 0.
        buf.base[0] = 0x02;
        buf.base[1] = 0x00;
    }
    VBlob *blob = nullptr;
    if (rc == 0) rc = VBlobNew(&blob, first, first + int64_t(count) - 1, "readkcolumn");
    if (rc == 0) {
        blob->data = buf;
        // blob now holds the memory; clearing buf keeps the BitBufferWhack below from freeing it.
        // After a failure buf still holds it and is freed there.
        buf = BitBuffer{};
        *out = blob;
    }
    BitBufferWhack(&buf);
    KColumnBlobRelease(kb);
    return rc;
}
