// Finding a spot by name through a text index of the table: the query is a
// cursor parameter; the result is the rows carrying the name, and for
// indexes of name formats the X and Y read from the name.
#include <cstring>

#include "db/kindex.h"
#include "db/kindex_records.h"
#include "domain/read_desc.h"
#include "domain/read_desc_table.h"
#include "domain/spot_name.h"
#include "engine/transform_protocol.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/text.h"
#include "runtime/trie_image.h"

namespace {

struct LookupSelf {
    const KIndex *idx;
    char *param;  // the query parameter's name, NUL-terminated
    uint32_t version;
    const VCursor *cursor;
};

void LookupWhack(void *self) {
    auto *s = static_cast<LookupSelf *>(self);
    KIndexRelease(s->idx);
    MemFree(s->param);
    MemFree(s);
}

constexpr RC kNoName = RC(rcWEX, rcIndex, rcSearching, rcData, rcNotFound);

// The query, and the stored format that matched it with the X and Y read.
struct FormatQuery {
    const char *name;
    size_t len;
    int32_t x;
    int32_t y;
    char *match;  // MemAlloc'd, NUL-terminated
    bool failed;  // no memory for a stored format
};

// Compares one stored format with the query; stops the walk at a match. The
// trie's own search cannot do this: it hands a comparison the value without
// the stored key, and walks the query's characters literally first, which a
// digit of the name never matches against the '$' of a format.
bool MatchFormat(const TrieImageNode *node, void *data) {
    auto *q = static_cast<FormatQuery *>(data);
    char small[256];
    char *fmt = small;
    size_t size = 0;
    RC rc = TrieImageNodeKeyText(node, small, sizeof small, &size);
    if (rc != 0 && GetRCState(rc) == rcInsufficient) {
        fmt = static_cast<char *>(MemAlloc(size + 1));
        if (fmt == nullptr) {
            q->failed = true;
            return true;
        }
        rc = TrieImageNodeKeyText(node, fmt, size + 1, &size);
    }
    int32_t x = 0, y = 0;
    const bool match = rc == 0 && ZAVCompareNameFormat(q->name, q->len, fmt, size, &x, &y) == 0;
    if (match) {
        if (fmt == small) {
            fmt = static_cast<char *>(MemAlloc(size + 1));
            if (fmt == nullptr) {
                q->failed = true;
                return true;
            }
            std::memcpy(fmt, small, size + 1);
        }
        q->match = fmt;
        q->x = x, q->y = y;
        return true;
    }
    if (fmt != small) MemFree(fmt);
    return false;
}

// The rows of the first stored format that the name matches.
RC FindByFormat(const KIndex *idx, FormatQuery *q, int64_t *first, uint64_t *count) {
    const TrieImage *trie = idx->u.txt.trie;
    if (trie != nullptr) TrieImageDoUntil(trie, MatchFormat, q);
    if (q->failed) return RC(rcWEX, rcIndex, rcSearching, rcMemory, rcExhausted);
    if (q->match == nullptr) return RC(rcDB, rcIndex, rcSelecting, rcString, rcNotFound);
    RC rc = KIndexFindText(idx, q->match, first, count, nullptr, nullptr);
    MemFree(q->match);
    q->match = nullptr;
    return rc;
}

RC LookupRow(void *self, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
             const VRowArg argv[]) {
    const auto *s = static_cast<const LookupSelf *>(self);
    rslt->no_cache = 1;
    const BitBuffer *value = nullptr;
    RC rc = ZAVTableServicesGet()->find_param(s->cursor, s->param, &value);
    if (rc != 0) {
        if (GetRCObject(rc) != rcName || GetRCState(rc) != rcNotFound) return rc;
        rslt->count = 0;
        return BitBufferResize(rslt->data, 0);
    }
    const char *query = value != nullptr ? reinterpret_cast<const char *>(value->base) : nullptr;
    size_t len = value != nullptr ? size_t(value->elem_count * value->elem_bits / 8) : 0;
    if (argc > 0) {
        const ZAVRow prefix = ZAVRowOf(argv[0]);
        if (len < prefix.len ||
            (prefix.len > 0 && std::memcmp(query, prefix.base, prefix.len) != 0))
            return kNoName;
        query += prefix.len;
        len -= prefix.len;
    }
    // The whole query, however long: a cut one could name another spot.
    char *key = static_cast<char *>(MemAlloc(len + 11));
    if (key == nullptr) return RC(rcWEX, rcIndex, rcSearching, rcMemory, rcExhausted);
    if (len > 0) std::memcpy(key, query, len);
    key[len] = 0;
    int64_t first = 0;
    uint64_t count = 0;
    FormatQuery fq{key, len, 0, 0, nullptr, false};
    if (s->version == 1 && !ZAVPackedKeyOf(query, len, key)) {
        rc = kNoName;
    } else if (s->version < 2) {
        rc = KIndexFindText(s->idx, key, &first, &count, nullptr, nullptr);
    } else {
        rc = FindByFormat(s->idx, &fq, &first, &count);
    }
    MemFree(key);
    if (rc != 0) return rc;
    uint64_t found[4] = {uint64_t(first), count, uint64_t(int64_t(fq.x)), uint64_t(int64_t(fq.y))};
    BitBuffer *data = rslt->data;
    if (data->elem_bits != 256 && data->elem_count == 0) data->elem_bits = 256;
    if (data->elem_bits != 256) return RC(rcZAV, rcFunction, rcExecuting, rcType, rcInvalid);
    rc = BitBufferResize(data, 1);
    if (rc != 0) return rc;
    std::memcpy(data->base, found, sizeof found);
    rslt->elem_bits = 256;
    rslt->count = 1;
    return 0;
}

// A text constant of the factory.
bool TextConst(const VFactoryParams *cp, uint32_t i, const char **text, size_t *len) {
    *text = nullptr;
    *len = 0;
    if (cp->argc <= i || (cp->argv[i].data == nullptr && cp->argv[i].count > 0)) return false;
    *text = static_cast<const char *>(cp->argv[i].data);
    *len = cp->argv[i].count;
    return true;
}

RC LookupMake(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
              const VFactoryParams *cp, const VFunctionParams *) {
    const char *index_name, *param;
    size_t index_len, param_len;
    if (!TextConst(cp, 0, &index_name, &index_len) || !TextConst(cp, 1, &param, &param_len) ||
        cp->argc < 3 || cp->argv[2].data == nullptr || cp->argv[2].count == 0)
        return RC(rcWEX, rcFunction, rcConstructing, rcParam, rcInvalid);
    const uint32_t version = *static_cast<const uint8_t *>(cp->argv[2].data);

    const KIndex *idx = nullptr;
    RC rc = ZAVTableServicesGet()->open_index(info->table, &idx, index_name, index_len);
    if (rc != 0) {
        if (LogLibWriterGet() != nullptr && LogGetLevel() >= LogLevelErr)
            LogLibRcArgs(LogLevelErr, rc, "Failed to open index '$(index)'", "index=%.*s",
                         int(index_len), index_name);
        return rc;
    }
    KIndexType type = kdbIndexText;
    rc = KIndexGetType(idx, &type);
    if (rc == 0 && type != kdbIndexProjection)
        rc = RC(rcWEX, rcFunction, rcConstructing, rcIndex, rcIncorrect);
    auto *self = rc == 0 ? static_cast<LookupSelf *>(MemAlloc(sizeof(LookupSelf))) : nullptr;
    char *name = rc == 0 ? static_cast<char *>(MemAlloc(param_len + 1)) : nullptr;
    if (rc == 0 && (self == nullptr || name == nullptr))
        rc = RC(rcWEX, rcFunction, rcConstructing, rcMemory, rcExhausted);
    if (rc != 0) {
        MemFree(self);
        MemFree(name);
        KIndexRelease(idx);
        return rc;
    }
    if (param_len > 0) std::memcpy(name, param, param_len);
    name[param_len] = 0;
    *self = LookupSelf{idx, name, version, info->cursor};
    rslt->self = self;
    rslt->whack = LookupWhack;
    rslt->function.row = LookupRow;
    rslt->variant = vftRow;
    return 0;
}

}  // namespace

ZAV_DOMAIN_DESCRIBE(ORVA_ZAV_lookup, LookupMake)
