// The built-ins that read the engine's own state: table metadata, text
// indices and cursor parameters.
#include <cstring>

#include "db/kindex.h"
#include "db/metadata.h"
#include "engine/builtins.h"
#include "engine/cursor.h"
#include "engine/table.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace {

// Supplies the functions through which schema expressions read metadata nodes and attributes, text
// indices and cursor parameters. A describe call hands out a factory; the factory checks the
// constants and, where it matters, the result type, opens the node or index, and leaves a self, a
// function and usually a destructor in rslt. The function then runs for a row or a blob with that
// self as its only state. Metadata values are built in a buffer held by self and handed out as
// windows, while the other functions fill the row's buffer or a new blob. A factory that fails
// releases what it has opened, so rslt is filled in only on success.
constexpr uint32_t kVersion = 0x01000000;
constexpr RC kNoMemory = RC(rcWEX, rcFunction, rcConstructing, rcMemory, rcExhausted);
constexpr RC kBadType = RC(rcWEX, rcFunction, rcConstructing, rcType, rcInvalid);
constexpr RC kBadParam = RC(rcWEX, rcFunction, rcConstructing, rcParam, rcInsufficient);
// Bytes in the on-stack key buffers and in IndexSelf's name, terminator included: text of up to
// 1023 bytes fits.
constexpr size_t kKeyMax = 1024;

// The last id of count rows from first, when the id space holds it: an
// index's ranges are stored data.
bool LastId(int64_t first, uint64_t count, int64_t *last) {
    // Both sides are compared unsigned, since a range from a negative id can hold more than
    // INT64_MAX rows. From -8, INT64_MAX - first is 2^63 + 7, so a count of 2^63 + 8 passes and
    // ends at INT64_MAX, and one row more is refused. A count of 0 ends at first - 1, which
    // INT64_MIN does not have.
    if (count == 0 ? first == INT64_MIN : count - 1 > uint64_t(INT64_MAX) - uint64_t(first))
        return false;
    *last = int64_t(uint64_t(first) + (count - 1));
    // The sum wraps in unsigned arithmetic, where that is defined; the test above has made sure
    // that the result is a valid signed id.
    return true;
}

// Returned when LastId refuses the range that an index gave for a key.
const RC kBadRange = RC(rcWEX, rcFunction, rcExecuting, rcIndex, rcCorrupt);

// Common body of the describe calls at the end: they differ only in the factory they pass.
RC Describe(VFactoryDescriptor *desc, VFactoryFn factory) {
    if (desc == nullptr) return RC(rcWEX, rcFunction, rcConstructing, rcParam, rcNull);
    *desc = VFactoryDescriptor{nullptr, nullptr, factory, kVersion};
    return 0;
}

// Tells whether constant i was given. Only the pointer is tested, so an empty text counts as
// present, and cp itself may be NULL.
bool HasText(const VFactoryParams *cp, uint32_t i) {
    return cp != nullptr && cp->argc > i && cp->argv[i].data != nullptr;
}

// The optional last constant: a true bool makes the function deterministic.
bool Deterministic(const VFactoryParams *cp, uint32_t i) {
    // An omitted constant means false. The count is tested before the byte is read, since a
    // constant without elements has no byte to look at.
    return cp != nullptr && cp->argc > i && cp->argv[i].data != nullptr && cp->argv[i].count > 0 &&
           *static_cast<const uint8_t *>(cp->argv[i].data) != 0;
}

// The variant tells the engine which member of function to call, so the two must be set as a pair.
void SetRowFunction(VFunctionDescriptor *rslt, VRowFunc fn, bool det) {
    rslt->variant = det ? vftDetRow : vftRow;
    if (det)
        rslt->function.det_row = fn;
    else
        rslt->function.row = fn;
}

// The result buffer as count elements of elem_bits, fresh when it cannot grow.
RC SizeResult(BitBuffer *b, uint64_t elem_bits, uint64_t count) {
    // The element size is set before resizing, because the buffer may still carry the width of an
    // earlier result. With a count of 0 the buffer stays empty and nothing is allocated, so
    // callers must not write to base then.
    b->elem_bits = elem_bits;
    b->elem_count = 0;
    if (count == 0) return 0;
    // A failed resize is not an error yet: the old block is dropped and a new one made, and only
    // that result is reported.
    if (b->block != nullptr && BitBufferResize(b, count) == 0) return 0;
    BitBufferWhack(b);
    return BitBufferMake(b, elem_bits, count);
}

// Reinterprets an 8-bit buffer as elements of elem_bits; a partial last
// element is dropped.
uint64_t Reinterpret(BitBuffer *b, uint64_t elem_bits) {
    // The total is taken in bits before the width changes. Three bytes are 24 bits: as 16-bit
    // elements they give a count of 1, and the third byte is no longer counted. A width of 0 gives
    // no elements instead of a division by zero.
    uint64_t bits = b->elem_bits * b->elem_count;
    b->elem_bits = elem_bits;
    b->elem_count = elem_bits != 0 ? bits / elem_bits : 0;
    return b->elem_count;
}

// Opens the metadata node named by the first constant. On success the caller owns the node and
// must release it.
RC OpenNode(const VFactoryInfo *info, const VFactoryParams *cp, const KMDataNode **node) {
    *node = nullptr;
    if (!HasText(cp, 0)) return kBadParam;
    const KMetadata *meta = nullptr;
    RC rc = VTableOpenMetadataRead(info->table, &meta);
    if (rc != 0) return rc;
    // The constant is passed with its length as precision, as it comes with a count and need not
    // end in a zero byte.
    rc = KMetadataOpenNodeRead(meta, node, "%.*s", int(cp->argv[0].count),
                               static_cast<const char *>(cp->argv[0].data));
    // Released on success and on failure alike, so the node is all that a caller has to clean up.
    KMetadataRelease(meta);
    return rc;
}

// Opens the index named by the first constant and insists that it can map ids back to text. The
// lookup goes through this check too, although it searches by key. On success the caller owns
// *idx.
RC OpenTextIndex(const VFactoryInfo *info, const VFactoryParams *cp, const KIndex **idx) {
    *idx = nullptr;
    if (!HasText(cp, 0)) return kBadParam;
    int len = int(cp->argv[0].count);
    const char *name = static_cast<const char *>(cp->argv[0].data);
    RC rc = VTableOpenIndexRead(info->table, idx, "%.*s", len, name);
    if (rc != 0) {
        // The cause is logged here with the index's name, because a cursor may report a failed
        // factory merely as an undefined column.
        if (LogLibWriterGet() != nullptr && LogGetLevel() >= LogLevelErr)
            LogLibRcArgs(LogLevelErr, rc, "Failed to open index '$(index)'", "index=%.*s", len,
                         name);
        return rc;
    }
    KIndexType type = kdbIndexText;
    rc = KIndexGetType(*idx, &type);
    if (rc == 0 && type != kdbIndexProjection)
        rc = RC(rcWEX, rcFunction, rcConstructing, rcIndex, rcIncorrect);
    if (rc != 0) {
        // An index of the wrong kind is closed and the pointer cleared, so a caller that sees an
        // error has nothing to release.
        KIndexRelease(*idx);
        *idx = nullptr;
    }
    return rc;
}

// ---- meta:read ----

struct MetaReadSelf {
    // Owned; released by MetaReadWhack.
    const KMDataNode *node;
    // NULL when the node's bytes already have the host's order, or when the type has no swap
    // function.
    VByteSwapFn swap;
};

void MetaReadWhack(void *p) {
    auto *self = static_cast<MetaReadSelf *>(p);
    KMDataNodeRelease(self->node);
    MemFree(self);
}

RC MetaReadFn(void *p, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t,
              const VRowArg *) {
    auto *self = static_cast<MetaReadSelf *>(p);
    uint32_t num = 0, size = 0;
    // Reads nothing into an empty buffer, just to learn how many bytes the node holds; the second
    // read then fetches them all from offset 0.
    RC rc = KMDataNodeRead(self->node, 0, nullptr, 0, &num, &size);
    if (rc != 0) return rc;
    // Sized as bytes first, whatever the column's type is, and turned into elements of the
    // column's width once the data is in.
    if ((rc = SizeResult(rslt->data, 8, size)) != 0) return rc;
    if (size > 0 &&
        (rc = KMDataNodeRead(self->node, 0, rslt->data->base, size, &num, nullptr)) != 0)
        return rc;
    uint64_t n = Reinterpret(rslt->data, rslt->elem_bits);
    // Swapping works on whole elements, so it has to follow Reinterpret, whose count leaves out a
    // partial last element. Source and destination are the same buffer.
    if (self->swap != nullptr && n > 0) self->swap(rslt->data->base, rslt->data->base, n);
    rslt->count = n;
    return 0;
}

RC MetaReadFactory(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
                   const VFactoryParams *cp, const VFunctionParams *) {
    const KMDataNode *node = nullptr;
    RC rc = OpenNode(info, cp, &node);
    if (rc != 0) return rc;
    auto *self = static_cast<MetaReadSelf *>(MemAllocZero(1, sizeof(MetaReadSelf)));
    if (self == nullptr) {
        KMDataNodeRelease(node);
        return kNoMemory;
    }
    self->node = node;
    bool reversed = false;
    // A node whose byte order cannot be told is read as it stands. The swap function is that of
    // the result type, since the node itself does not say how wide its elements are.
    if (KMDataNodeByteOrder(node, &reversed) == 0 && reversed) {
        const VSchemaDatatype *dt = VSchemaFindDatatype(info->schema, info->fd.td.type_id);
        if (dt != nullptr) self->swap = dt->byte_swap;
    }
    rslt->self = self;
    rslt->whack = MetaReadWhack;
    SetRowFunction(rslt, MetaReadFn, Deterministic(cp, 1));
    return 0;
}

// ---- meta:value and meta:attr:read ----

struct MetaValueSelf {
    // Owned, like attr and value; MetaValueWhack frees all three.
    const KMDataNode *node;
    char *attr;  // meta:attr:read
    // Filled anew by each call and handed out through Window, so a self serves one call at a time.
    BitBuffer value;
    uint32_t domain;
    // Width of the declared result. For bool and ascii the buffer holds 8-bit elements whatever
    // this says.
    uint32_t bits;
};

// Also cleans up a half-built self: allocation zeroes it, so an attr or a buffer that was not made
// yet is empty here.
void MetaValueWhack(void *p) {
    auto *self = static_cast<MetaValueSelf *>(p);
    BitBufferWhack(&self->value);
    MemFree(self->attr);
    KMDataNodeRelease(self->node);
    MemFree(self);
}

// Hands out the first count elements of self's buffer as the result.
RC Window(MetaValueSelf *self, VRowResult *rslt, uint64_t count) {
    // The row's own buffer is let go first, as BitBufferSub makes rslt->data a new window and
    // would otherwise leave the old block without an owner.
    BitBufferWhack(rslt->data);
    RC rc = BitBufferSub(&self->value, rslt->data, 0, count);
    if (rc == 0) rslt->count = count;
    return rc;
}

template <typename T>
void Store(MetaValueSelf *self, T v) {
    // Copied bytewise, so the buffer's base need not be aligned for T.
    std::memcpy(self->value.base, &v, sizeof v);
}

// An integer at self's width: a signed value has the same low bits as its
// unsigned 64-bit image.
void StoreInteger(MetaValueSelf *self, uint64_t v) {
    // Excess high bits are cut off, not reported: 300 stored in 8 bits becomes 44. A signed -2
    // arrives as 0xFFFFFFFFFFFFFFFE, and its low 32 bits, 0xFFFFFFFE, are -2 again.
    switch (self->bits) {
    case 8:
        Store(self, uint8_t(v));
        return;
    case 16:
        Store(self, uint16_t(v));
        return;
    case 32:
        Store(self, uint32_t(v));
        return;
    default:
        Store(self, v);
        return;
    }
}

// Stores whichever of the three values belongs to self's domain; the callers leave the other two
// at 0. Bool takes the signed one and becomes 1 for anything but 0.
RC StoreNumber(MetaValueSelf *self, uint64_t u, int64_t i, double f) {
    switch (self->domain) {
    case vtdBool:
        Store<uint8_t>(self, i != 0 ? 1 : 0);
        return 0;
    case vtdUint:
        StoreInteger(self, u);
        return 0;
    case vtdInt:
        StoreInteger(self, uint64_t(i));
        return 0;
    case vtdFloat:
        if (self->bits == 32)
            Store(self, float(f));
        else
            Store(self, f);
        return 0;
    default:
        return RC(rcWEX, rcFunction, rcExecuting, rcType, rcInvalid);
    }
}

RC MetaValueFn(void *p, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t,
               const VRowArg *) {
    auto *self = static_cast<MetaValueSelf *>(p);
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
    RC rc = 0;
    // The node is read at 64 bits and narrowed afterwards, so a 32-bit 0x1234 read as U8 yields
    // 0x34. MetaValueFactory admits only unsigned, signed and float results, so the default case
    // is float.
    switch (self->domain) {
    case vtdUint:
        rc = KMDataNodeReadAsU64(self->node, &u);
        break;
    case vtdInt:
        rc = KMDataNodeReadAsI64(self->node, &i);
        break;
    default:
        rc = KMDataNodeReadAsF64(self->node, &f);
        break;
    }
    if (rc == 0) rc = StoreNumber(self, u, i, f);
    if (rc != 0) return rc;
    rslt->elem_bits = self->bits;
    return Window(self, rslt, 1);
}

// The attribute read as an integer of self's width (16 bits at least), by
// the readers of one signedness.
template <typename V, typename V16, typename V32>
RC ReadAttrInteger(const MetaValueSelf *self, const char *attr, V *out,
                   RC (*read16)(const KMDataNode *, const char *, V16 *),
                   RC (*read32)(const KMDataNode *, const char *, V32 *),
                   RC (*read64)(const KMDataNode *, const char *, V *)) {
    RC rc = 0;
    // An 8-bit result is read through the 16-bit reader: 300 passes here and is cut to 44 by
    // StoreInteger, while a value beyond 16 bits is left to that reader to judge.
    if (self->bits <= 16) {
        V16 v = 0;
        rc = read16(self->node, attr, &v);
        *out = v;
    } else if (self->bits == 32) {
        V32 v = 0;
        rc = read32(self->node, attr, &v);
        *out = v;
    } else {
        rc = read64(self->node, attr, out);
    }
    return rc;
}

RC AttrReadFn(void *p, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t,
              const VRowArg *) {
    auto *self = static_cast<MetaValueSelf *>(p);
    const char *a = self->attr;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
    RC rc = 0;
    if (self->domain == vtdAscii) {
        uint32_t size = 0;
        // Asks for the length with no buffer. The "insufficient buffer" error is the expected
        // answer for any text that does not fit in 0 bytes, so only other errors end the call.
        rc = KMDataNodeReadAttr(self->node, a, nullptr, 0, &size);
        if (rc != 0 && !(GetRCObject(rc) == rcBuffer && GetRCState(rc) == rcInsufficient))
            return rc;
        self->value.elem_bits = 8;
        self->value.elem_count = 0;
        // One byte more than the text, for the terminator. The window then covers only the got
        // bytes, so the terminator is not part of the value: "abc" takes 4 bytes and yields 3
        // elements.
        if ((rc = BitBufferResize(&self->value, uint64_t(size) + 1)) != 0) return rc;
        uint32_t got = 0;
        if ((rc = KMDataNodeReadAttr(self->node, a, reinterpret_cast<char *>(self->value.base),
                                     size + 1, &got)) != 0)
            return rc;
        return Window(self, rslt, got);
    }
    switch (self->domain) {
    case vtdBool: {
        int16_t v = 0;
        // There is no reader for bool: the attribute is read as a 16-bit integer and StoreNumber
        // turns it into 0 or 1.
        rc = KMDataNodeReadAttrAsI16(self->node, a, &v);
        i = v;
        break;
    }
    case vtdUint:
        rc = ReadAttrInteger(self, a, &u, KMDataNodeReadAttrAsU16, KMDataNodeReadAttrAsU32,
                             KMDataNodeReadAttrAsU64);
        break;
    case vtdInt:
        rc = ReadAttrInteger(self, a, &i, KMDataNodeReadAttrAsI16, KMDataNodeReadAttrAsI32,
                             KMDataNodeReadAttrAsI64);
        break;
    default:
        rc = KMDataNodeReadAttrAsF64(self->node, a, &f);
        break;
    }
    if (rc == 0) rc = StoreNumber(self, u, i, f);
    if (rc != 0) return rc;
    return Window(self, rslt, 1);
}

bool IntegerBits(uint32_t bits) {
    return bits == 8 || bits == 16 || bits == 32 || bits == 64;
}

// Opens the node and builds the self shared by meta:value and meta:attr:read. After success the
// caller must either put it in rslt or free it with MetaValueWhack.
RC MakeValueSelf(const VFactoryInfo *info, const VFactoryParams *cp, MetaValueSelf **out) {
    *out = nullptr;
    const KMDataNode *node = nullptr;
    RC rc = OpenNode(info, cp, &node);
    if (rc != 0) return rc;
    auto *self = static_cast<MetaValueSelf *>(MemAllocZero(1, sizeof(MetaValueSelf)));
    if (self == nullptr) {
        KMDataNodeRelease(node);
        return kNoMemory;
    }
    // From here on self owns the node, so later failures go through MetaValueWhack instead of
    // releasing the node directly.
    self->node = node;
    self->domain = info->desc.domain;
    self->bits = info->desc.intrinsic_bits;
    // Bool and ascii use 8-bit elements. A number takes its declared width, which the factories
    // have limited to what Store can write into a single element.
    uint32_t bits = self->domain == vtdBool ? 8 : self->domain == vtdAscii ? 8 : self->bits;
    if (BitBufferMake(&self->value, bits, 1) != 0) {
        MetaValueWhack(self);
        return kNoMemory;
    }
    *out = self;
    return 0;
}

RC MetaValueFactory(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
                    const VFactoryParams *cp, const VFunctionParams *) {
    const VTypeDescriptor &t = info->desc;
    // Text and bool are refused: StoreInteger and the float case can fill only these widths, and
    // other widths would not match the element allocated for them.
    bool ok = ((t.domain == vtdUint || t.domain == vtdInt) && IntegerBits(t.intrinsic_bits)) ||
              (t.domain == vtdFloat && (t.intrinsic_bits == 32 || t.intrinsic_bits == 64));
    if (!ok) return kBadType;
    MetaValueSelf *self = nullptr;
    if (RC rc = MakeValueSelf(info, cp, &self)) return rc;
    rslt->self = self;
    rslt->whack = MetaValueWhack;
    SetRowFunction(rslt, MetaValueFn, Deterministic(cp, 1));
    return 0;
}

RC AttrReadFactory(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
                   const VFactoryParams *cp, const VFunctionParams *) {
    const VTypeDescriptor &t = info->desc;
    bool ok = t.domain == vtdBool || t.domain == vtdAscii ||
              ((t.domain == vtdUint || t.domain == vtdInt) && IntegerBits(t.intrinsic_bits)) ||
              (t.domain == vtdFloat && (t.intrinsic_bits == 32 || t.intrinsic_bits == 64));
    if (!ok) return kBadType;
    // Tested before the node is opened, so this return has nothing to release.
    if (!HasText(cp, 1)) return kBadParam;
    MetaValueSelf *self = nullptr;
    if (RC rc = MakeValueSelf(info, cp, &self)) return rc;
    uint32_t n = cp->argv[1].count;
    self->attr = static_cast<char *>(MemAlloc(size_t(n) + 1));
    if (self->attr == nullptr) {
        MetaValueWhack(self);
        return kNoMemory;
    }
    // Copied because the readers take a C string and the constant has only a length; the copy also
    // lives as long as self, past the factory call.
    std::memcpy(self->attr, cp->argv[1].data, n);
    self->attr[n] = 0;
    rslt->self = self;
    rslt->whack = MetaValueWhack;
    SetRowFunction(rslt, AttrReadFn, Deterministic(cp, 2));
    return 0;
}

// ---- idx:text:project ----

struct IndexSelf {
    const KIndex *idx;
    // Borrowed from the factory's info, not released by IndexWhack. It stays NULL for the
    // projection, which needs neither a cursor nor a name.
    const VCursor *curs;
    uint32_t name_len;
    // Name of the cursor parameter that holds the key, not the key itself.
    char name[kKeyMax];
};

void IndexWhack(void *p) {
    auto *self = static_cast<IndexSelf *>(p);
    KIndexRelease(self->idx);
    MemFree(self);
}

// Returns a blob for the whole run of rows that share row's key, not for row alone. With "alpha"
// on rows 1 and 2, asking for row 2 gives a blob of rows 1 to 2 that holds the five bytes once.
RC ProjectFn(void *p, const VFunctionInfo *, int64_t row, VBlob **out, uint32_t argc,
             const VBlob *argv[]) {
    *out = nullptr;
    auto *self = static_cast<IndexSelf *>(p);
    char local[kKeyMax];
    char *key = local;
    BitBuffer big{};
    int64_t f = 0;
    uint64_t c = 0;
    size_t s = 0;
    RC rc = KIndexProjectText(self->idx, row, &f, &c, key, sizeof local, &s);
    // The stack buffer was too small, and s now holds the length needed. One retry with s + 1
    // bytes is enough, and key then points into big, which must live until the text is copied.
    if (rc != 0 && GetRCObject(rc) == rcBuffer && GetRCState(rc) == rcInsufficient) {
        if ((rc = BitBufferMake(&big, 8, uint64_t(s) + 1)) != 0) return rc;
        key = reinterpret_cast<char *>(big.base);
        rc = KIndexProjectText(self->idx, row, &f, &c, key, s + 1, &s);
    }
    // A row without a key, or with an empty one, is taken from the optional first input, cut to
    // the blob around that row. Only without such an input is it an error.
    if ((rc != 0 && GetRCState(rc) == rcNotFound && GetRCObject(rc) == rcId) ||
        (rc == 0 && s == 0)) {
        BitBufferWhack(&big);
        if (argc < 1 || argv[0] == nullptr)
            return RC(rcWEX, rcFunction, rcExecuting, rcRow, rcNotFound);
        return VBlobSubblob(argv[0], out, row);
    }
    if (rc != 0) {
        BitBufferWhack(&big);
        return rc;
    }
    while (s > 0 && key[s - 1] == 0) --s;
    VBlob *blob = nullptr;
    int64_t last = 0;
    if (!LastId(f, c, &last)) {
        BitBufferWhack(&big);
        return kBadRange;
    }
    rc = VBlobNew(&blob, f, last, "wex:index:project");
    // One page-map entry of s elements stands for the entire run, which is why the text is stored
    // just once.
    if (rc == 0) rc = PageMapNewSingle(&blob->pm, uint32_t(c), s);
    if (rc == 0) rc = BitBufferMake(&blob->data, 8, s);
    if (rc == 0 && s > 0) std::memcpy(blob->data.base, key, s);
    BitBufferWhack(&big);
    if (rc != 0) {
        VBlobRelease(blob);
        return rc;
    }
    *out = blob;
    return 0;
}

RC ProjectFactory(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
                  const VFactoryParams *cp, const VFunctionParams *) {
    const KIndex *idx = nullptr;
    if (RC rc = OpenTextIndex(info, cp, &idx)) return rc;
    auto *self = static_cast<IndexSelf *>(MemAllocZero(1, sizeof(IndexSelf)));
    if (self == nullptr) {
        KIndexRelease(idx);
        return kNoMemory;
    }
    self->idx = idx;
    rslt->self = self;
    rslt->whack = IndexWhack;
    // Called with blobs instead of rows, so it can answer for a run of ids at once and pass on its
    // input for rows without a key.
    rslt->variant = vftBlobN;
    rslt->function.blob_n = ProjectFn;
    return 0;
}

// ---- idx:text:lookup ----

RC LookupFn(void *p, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t, const VRowArg *) {
    auto *self = static_cast<IndexSelf *>(p);
    // The answer depends on a parameter that may be changed while the cursor is open, so a row's
    // earlier result must not be reused.
    rslt->no_cache = 1;
    const BitBuffer *value = nullptr;
    RC rc = VCursorFindParam(self->curs, self->name, &value);
    if (rc != 0) {
        // An unset parameter is no error: the row is just empty. Other failures are passed on.
        if (GetRCState(rc) == rcNotFound && GetRCObject(rc) == rcName) {
            rslt->data->elem_count = 0;
            rslt->count = 0;
            return 0;
        }
        return rc;
    }
    // A long key is looked up whole: cutting it could match another key.
    uint64_t n = value->elem_count;
    char local[kKeyMax];
    char *key = local;
    // A key of 1024 bytes already goes to the heap, since the terminator needs a place too. The
    // free below compares key with local to tell which was used.
    if (n >= sizeof local) {
        key = static_cast<char *>(MemAlloc(size_t(n) + 1));
        if (key == nullptr) return RC(rcWEX, rcFunction, rcExecuting, rcMemory, rcExhausted);
    }
    if (n > 0) std::memcpy(key, value->base, size_t(n));
    key[n] = 0;
    int64_t f = 0;
    uint64_t c = 0;
    rc = KIndexFindText(self->idx, key, &f, &c, nullptr, nullptr);
    if (key != local) MemFree(key);
    if (rc != 0) return rc;
    if ((rc = SizeResult(rslt->data, rslt->elem_bits, 1)) != 0) return rc;
    // The result is one element made of two 64-bit ids, first and last, both inclusive: two rows
    // from id 1 give {1, 2}. LookupFactory's 128-bit check is what gives it room.
    int64_t range[2] = {f, 0};
    if (!LastId(f, c, &range[1])) return kBadRange;
    std::memcpy(rslt->data->base, range, sizeof range);
    rslt->count = 1;
    return 0;
}

RC LookupFactory(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
                 const VFactoryParams *cp, const VFunctionParams *) {
    // The constants and the type are checked before the index is opened, so these returns leave
    // nothing behind. The first constant names the index, the second the parameter.
    if (!HasText(cp, 1)) return kBadParam;
    if (cp->argv[1].count >= kKeyMax)
        return RC(rcWEX, rcFunction, rcConstructing, rcName, rcTooLong);
    if (info->desc.intrinsic_bits * info->desc.intrinsic_dim != 128) return kBadType;
    const KIndex *idx = nullptr;
    if (RC rc = OpenTextIndex(info, cp, &idx)) return rc;
    auto *self = static_cast<IndexSelf *>(MemAllocZero(1, sizeof(IndexSelf)));
    if (self == nullptr) {
        KIndexRelease(idx);
        return kNoMemory;
    }
    self->idx = idx;
    self->curs = info->cursor;
    self->name_len = cp->argv[1].count;
    // No terminator is written: the allocation is zeroed and the length was limited to 1023, so a
    // zero byte follows.
    std::memcpy(self->name, cp->argv[1].data, self->name_len);
    rslt->self = self;
    rslt->whack = IndexWhack;
    rslt->variant = vftRow;
    rslt->function.row = LookupFn;
    return 0;
}

// ---- parameter:read ----

RC ParameterFn(void *p, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t,
               const VRowArg *) {
    auto *param = static_cast<const BitBuffer *>(p);
    RC rc = SizeResult(rslt->data, param->elem_bits, param->elem_count);
    if (rc != 0) return rc;
    // Rounded up to whole bytes: 12 bits take 2 bytes. The copy keeps the parameter's own width,
    // and Reinterpret then recounts it in elements of the column's.
    uint64_t bytes = (param->elem_count * param->elem_bits + 7) / 8;
    if (bytes > 0) std::memcpy(rslt->data->base, param->base, size_t(bytes));
    rslt->count = Reinterpret(rslt->data, rslt->elem_bits);
    return 0;
}

RC ParameterFactory(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
                    const VFactoryParams *cp, const VFunctionParams *) {
    if (!HasText(cp, 0)) return kBadParam;
    uint32_t n = cp->argv[0].count;
    if (n >= 4096) return RC(rcWEX, rcFunction, rcConstructing, rcName, rcTooLong);
    char name[4096];
    std::memcpy(name, cp->argv[0].data, n);
    name[n] = 0;
    const BitBuffer *value = nullptr;
    // The parameter must be set before the column is added, as a missing one fails here.
    // idx:text:lookup differs: it searches on each call and treats a missing one as an empty row.
    if (RC rc = VCursorFindParam(info->cursor, name, &value)) return rc;
    // The cursor keeps ownership of the value, so no whack is set. The const_cast only fits the
    // pointer into self; ParameterFn reads it as const again.
    rslt->self = const_cast<BitBuffer *>(value);
    SetRowFunction(rslt, ParameterFn, Deterministic(cp, 1));
    return 0;
}

}  // namespace

RC WEXMetaReadDescribe(VFactoryDescriptor *desc) {
    return Describe(desc, MetaReadFactory);
}
RC WEXMetaValueDescribe(VFactoryDescriptor *desc) {
    return Describe(desc, MetaValueFactory);
}
RC WEXMetaAttrReadDescribe(VFactoryDescriptor *desc) {
    return Describe(desc, AttrReadFactory);
}
RC WEXIdxTextProjectDescribe(VFactoryDescriptor *desc) {
    return Describe(desc, ProjectFactory);
}
RC WEXIdxTextLookupDescribe(VFactoryDescriptor *desc) {
    return Describe(desc, LookupFactory);
}
RC WEXParameterReadDescribe(VFactoryDescriptor *desc) {
    return Describe(desc, ParameterFactory);
}
