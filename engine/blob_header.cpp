/*
 * Keeps blob header chains in memory and moves them to and from their stored bytes. Links form a
 * list, each pointing to a frame; both are reference counted, so chains can share older links. A
 * handle reaches the frame of its own link: a reader steps through ops and arguments, while a
 * writer also holds the frame and changes it. Frames must be filled before VBlobHeadersSerialize
 * walks the chain, and those built by VBlobHeadersDeserialize take no writer. A standalone handle
 * carries its own link and frame, and VBlobHeaderReplace moves what was written there into a
 * chain.
 */
#include "engine/blob_header.h"

#include <cstring>
#include <new>

#include "engine/blob_bytes.h"
#include "runtime/memory.h"
#include "runtime/varint.h"

namespace {

constexpr RC kShort = RC(rcWEX, rcHeader, rcConstructing, rcData, rcInsufficient);

// The arguments come first because they need the alignment that the end of the frame struct gives,
// while op bytes can start anywhere. With 2 arguments and 3 ops the tail is 19 bytes and ops
// starts at its byte 16. The owned flags stay 0, so these arrays go away with the frame.
VBlobHeaderFrame *FrameMake(uint32_t op_room, uint32_t arg_room) {
    // Stored frames keep their arrays in the same allocation: args, then ops.
    uint64_t size = sizeof(VBlobHeaderFrame) + uint64_t(arg_room) * sizeof(int64_t) + op_room;
    auto *frame = static_cast<VBlobHeaderFrame *>(MemAllocZero(1, size));
    if (frame == nullptr) return nullptr;
    // The allocation is only zeroed bytes, so the atomic is constructed in place; the 1 is the
    // caller's reference.
    new (&frame->refcount) std::atomic<int32_t>(1);
    auto *tail = reinterpret_cast<uint8_t *>(frame + 1);
    if (arg_room) frame->args = reinterpret_cast<int64_t *>(tail);
    if (op_room) frame->ops = tail + uint64_t(arg_room) * sizeof(int64_t);
    return frame;
}

// Frees only arrays that Grow allocated; others are null or lie inside the frame's own allocation.
// Clearing the fields makes a second call do nothing.
void FrameFreeArrays(VBlobHeaderFrame *frame) {
    if (frame->args_owned) MemFree(frame->args);
    if (frame->ops_owned) MemFree(frame->ops);
    frame->args = nullptr;
    frame->ops = nullptr;
    frame->args_owned = frame->ops_owned = 0;
}

void FrameRelease(VBlobHeaderFrame *frame) {
    if (frame != nullptr && frame->refcount.fetch_sub(1) == 1) {
        FrameFreeArrays(frame);
        MemFree(frame);
    }
}

// Takes over the caller's references to frame and next without adding any; when it returns null
// the caller still owns both.
VBlobHeaders *LinkMake(VBlobHeaderFrame *frame, VBlobHeaders *next) {
    auto *link = static_cast<VBlobHeaders *>(MemAllocZero(1, sizeof(VBlobHeaders)));
    if (link == nullptr) return nullptr;
    new (&link->refcount) std::atomic<int32_t>(1);
    link->frame = frame;
    link->next = next;
    return link;
}

// The standalone header: handle, link and frame in one allocation.
struct Standalone {
    // Must stay the first member: StandaloneWhack casts the handle's address back to the whole
    // allocation.
    VBlobHeader handle;
    VBlobHeaders link;
    VBlobHeaderFrame frame;
};

// A writer's frame is counted twice, for the link and for the handle, so dropping the hold leaves
// the link's count in place. For a reader held is null and only the link is released.
RC ChainWhack(VBlobHeader *self) {
    FrameRelease(self->held);
    VBlobHeadersRelease(self->link);
    MemFree(self);
    return 0;
}

// Link and frame lie inside the handle's allocation, so their counts are not consulted; only
// arrays grown by additions are freed separately.
RC StandaloneWhack(VBlobHeader *self) {
    FrameFreeArrays(&reinterpret_cast<Standalone *>(self)->frame);
    MemFree(self);
    return 0;
}

// Besides choosing the release function, the table's address tells the two kinds of handle apart
// in VBlobHeaderReplace.
const VBlobHeaderVt kChainVt = {ChainWhack};
const VBlobHeaderVt kStandaloneVt = {StandaloneWhack};

const VBlobHeaderFrame *HeadFrame(const VBlobHeader *self) {
    return self != nullptr && self->link != nullptr ? self->link->frame : nullptr;
}

// Room for one more entry: 16 at first, then twice as many each time.
template <typename T>
RC Grow(T **array, uint8_t *owned, uint32_t count, uint32_t *capacity) {
    if (count < *capacity) return 0;
    constexpr RC kMemory = RC(rcWEX, rcHeader, rcWriting, rcMemory, rcExhausted);
    // Doubling 0x80000000 would wrap to 0 in 32 bits.
    if (*capacity >= 0x80000000u) return kMemory;
    uint32_t grown = *capacity == 0 ? 16 : *capacity * 2;
    if (grown < count + 1) grown = count + 1;
    // The old array is given up only after the copy, so a failed allocation leaves the frame and
    // its capacity as they were. A writer reopened on 20 ops starts with capacity 20 and so grows
    // to 40, not to 32.
    auto *array2 = static_cast<T *>(MemAlloc(uint64_t(grown) * sizeof(T)));
    if (array2 == nullptr) return kMemory;
    if (count) std::memcpy(array2, *array, uint64_t(count) * sizeof(T));
    if (*owned) MemFree(*array);
    *array = array2;
    *owned = 1;
    *capacity = grown;
    return 0;
}

// Keeps the decoder's object and state but reports them in the context of building a header.
RC MapVarint(RC rc) {
    return RC(rcWEX, rcHeader, rcConstructing, GetRCObject(rc), GetRCState(rc));
}

// Moves *p past the value only on success. A varint's length is known only once it is decoded, so
// values must be read strictly in order.
RC ReadValue(int64_t *value, const uint8_t **p, const uint8_t *end) {
    uint64_t used = 0;
    if (*p >= end) return kShort;
    RC rc = VarIntDecode(value, *p, uint64_t(end - *p), &used);
    if (rc != 0) return MapVarint(rc);
    *p += used;
    return 0;
}

// One frame from [*p, end); the caller links it.
RC ReadFrame(VBlobHeaderFrame **out, const uint8_t **p, const uint8_t *end) {
    *out = nullptr;
    if (end - *p < 2) return kShort;
    uint8_t flags = (*p)[0], version = (*p)[1];
    *p += 2;
    int64_t values[4] = {};
    for (int64_t &v : values) {
        RC rc = ReadValue(&v, p, end);
        if (rc != 0) return rc;
    }
    // Only the low 32 bits are kept, so a stored count of -1 becomes 4294967295 and has to pass
    // the same room check as any other count.
    uint32_t op_count = uint32_t(uint64_t(values[2])), arg_count = uint32_t(uint64_t(values[3]));
    // Checked before allocating: every op is a byte, every argument at least one.
    uint64_t left = uint64_t(end - *p);
    // Subtracting instead of adding keeps two large counts from wrapping, and the first test keeps
    // the difference from going below 0. With 10 bytes left and 4 ops, 7 arguments are refused
    // because only 6 bytes remain.
    if (op_count > left || arg_count > left - op_count) return kShort;
    VBlobHeaderFrame *frame = FrameMake(op_count, arg_count);
    if (frame == nullptr) return RC(rcWEX, rcHeader, rcConstructing, rcMemory, rcExhausted);
    frame->flags = flags;
    frame->version = version;
    frame->format = int32_t(uint32_t(uint64_t(values[0])));
    // Going through uint32_t drops the high half and the sign, so 2^40 + 7 is read as 7. The
    // format is cut to 32 bits too but ends as int32_t, so -2 stays -2.
    frame->source_size = int64_t(uint32_t(uint64_t(values[1])));
    frame->from_storage = 1;
    frame->op_count = op_count;
    frame->arg_count = arg_count;
    if (op_count) std::memcpy(frame->ops, *p, op_count);
    *p += op_count;
    if (arg_count) {
        uint64_t used = 0;
        RC rc = VarIntDecodeArray(frame->args, arg_count, *p, uint64_t(end - *p), &used);
        if (rc != 0) {
            FrameRelease(frame);
            return MapVarint(rc);
        }
        *p += used;
    }
    *out = frame;
    return 0;
}

// The handle takes its own reference to the link, so the caller keeps the one it has. The limits
// are copied now: entries that a writer adds later stay out of an existing reader's view.
VBlobHeader *HandleMake(VBlobHeaders *link) {
    if (link == nullptr) return nullptr;
    auto *h = static_cast<VBlobHeader *>(MemAllocZero(1, sizeof(VBlobHeader)));
    if (h == nullptr) return nullptr;
    new (&h->refcount) std::atomic<int32_t>(1);
    h->vt = &kChainVt;
    VBlobHeadersAddRef(link);
    h->link = link;
    if (link->frame != nullptr) {
        h->op_limit = link->frame->op_count;
        h->arg_limit = link->frame->arg_count;
    }
    return h;
}

}  // namespace

RC VBlobHeadersMake(VBlobHeaders **out) {
    if (out == nullptr) return RC(rcWEX, rcHeader, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    VBlobHeaderFrame *frame = FrameMake(0, 0);
    VBlobHeaders *link = frame != nullptr ? LinkMake(frame, nullptr) : nullptr;
    if (link == nullptr) {
        // The frame is null here if its own allocation failed, which FrameRelease accepts.
        FrameRelease(frame);
        return RC(rcWEX, rcHeader, rcConstructing, rcMemory, rcExhausted);
    }
    *out = link;
    return 0;
}

// The new link takes its own reference to older, so the caller must still release the one it
// holds. On failure older is untouched and *out is null.
RC VBlobHeadersPush(VBlobHeaders *older, VBlobHeaders **out) {
    RC rc = VBlobHeadersMake(out);
    if (rc == 0 && older != nullptr) {
        VBlobHeadersAddRef(older);
        (*out)->next = older;
    }
    return rc;
}

void VBlobHeadersAddRef(VBlobHeaders *self) {
    if (self != nullptr) self->refcount.fetch_add(1);
}

void VBlobHeadersRelease(VBlobHeaders *self) {
    // Iterative, so a long chain cannot exhaust the stack.
    while (self != nullptr && self->refcount.fetch_sub(1) == 1) {
        // Read before the link is freed. The loop then drops the reference this link had on the
        // next one and stops at the first link that someone else still holds.
        VBlobHeaders *next = self->next;
        FrameRelease(self->frame);
        MemFree(self);
        self = next;
    }
}

VBlobHeaders *VBlobHeadersNext(const VBlobHeaders *self) {
    return self != nullptr ? self->next : nullptr;
}

// Consumes the caller's reference to self and returns one to the next link. The next link is
// counted up first, because releasing the last reference to self would otherwise release it too.
VBlobHeaders *VBlobHeadersPop(VBlobHeaders *self) {
    VBlobHeaders *next = VBlobHeadersNext(self);
    VBlobHeadersAddRef(next);
    VBlobHeadersRelease(self);
    return next;
}

// Bytes before pos are left to the caller, and *size counts only what is written from pos on. It
// stays 0 on failure. A null chain writes just the leading 0 byte.
RC VBlobHeadersSerialize(const VBlobHeaders *self, BitBuffer *out, uint64_t pos, uint64_t *size) {
    if (size == nullptr) return RC(rcWEX, rcHeader, rcWriting, rcParam, rcNull);
    *size = 0;
    if (out == nullptr) return RC(rcWEX, rcHeader, rcWriting, rcParam, rcNull);
    uint64_t before = out->block != nullptr ? out->elem_count : 0;
    RC rc = VBlobBytesReserve(out, pos + 1);
    if (rc != 0) return rc;
    uint64_t at = pos;
    out->base[at++] = 0;
    for (const VBlobHeaders *link = self; link != nullptr; link = link->next) {
        const VBlobHeaderFrame *f = link->frame;
        if (f == nullptr) continue;
        // Two bytes and four varints of at most 10 bytes each: a 64-bit
        // source size can take 10, more than a 22-byte allowance leaves.
        uint64_t room = 42 + uint64_t(f->op_count) + 10 * uint64_t(f->arg_count);
        if ((rc = VBlobBytesReserve(out, at + room)) != 0) return rc;
        // Fetched after each reservation, since that can give the buffer another block. The
        // reservation is a worst case: a frame with 2 ops and 2 arguments asks for 64 bytes even
        // when 12 are enough.
        uint8_t *p = out->base;
        p[at++] = f->flags;
        p[at++] = f->version;
        const int64_t values[4] = {f->format, f->source_size, f->op_count, f->arg_count};
        for (int64_t v : values) {
            uint64_t used = 0;
            if ((rc = VarIntEncode(p + at, out->elem_count - at, &used, v)) != 0) return rc;
            at += used;
        }
        if (f->op_count) std::memcpy(p + at, f->ops, f->op_count);
        at += f->op_count;
        if (f->arg_count) {
            uint64_t used = 0;
            if ((rc = VarIntEncodeArray(p + at, 10 * uint64_t(f->arg_count), &used, f->args,
                                        f->arg_count)) != 0)
                return rc;
            at += used;
        }
    }
    // Reserving left elem_count at the worst case, so it is cut back to the last byte written, but
    // not below what the buffer held on entry.
    out->elem_count = at > before ? at : before;
    *size = at - pos;
    return 0;
}

// Gives either the whole chain or null. The loop body runs before its test, so at least one frame
// is required: a lone version byte fails in ReadFrame.
RC VBlobHeadersDeserialize(VBlobHeaders **out, const void *bytes, uint64_t size) {
    if (out == nullptr) return RC(rcWEX, rcHeader, rcConstructing, rcParam, rcNull);
    *out = nullptr;
    if (bytes == nullptr) return RC(rcWEX, rcHeader, rcConstructing, rcParam, rcNull);
    if (size == 0) return kShort;
    const auto *p = static_cast<const uint8_t *>(bytes);
    const uint8_t *end = p + size;
    if (*p++ != 0) return RC(rcWEX, rcHeader, rcConstructing, rcData, rcBadVersion);
    // tail points at the place for the next link, first head and then the next field of the last
    // link, so the chain keeps the stored order.
    VBlobHeaders *head = nullptr, **tail = &head;
    do {
        VBlobHeaderFrame *frame = nullptr;
        RC rc = ReadFrame(&frame, &p, end);
        VBlobHeaders *link = rc == 0 ? LinkMake(frame, nullptr) : nullptr;
        if (rc == 0 && link == nullptr) {
            FrameRelease(frame);
            rc = RC(rcWEX, rcHeader, rcConstructing, rcMemory, rcExhausted);
        }
        if (rc != 0) {
            VBlobHeadersRelease(head);
            return rc;
        }
        *tail = link;
        tail = &link->next;
    } while (p < end);
    *out = head;
    return 0;
}

VBlobHeader *VBlobHeaderMakeReader(VBlobHeaders *link) {
    return HandleMake(link);
}

// Returns null when the link is null, memory runs out or the frame may not be written. Releasing
// the writer drops its hold, after which a new writer can be made.
VBlobHeader *VBlobHeaderMakeWriter(VBlobHeaders *link) {
    VBlobHeader *h = HandleMake(link);
    if (h == nullptr) return nullptr;
    VBlobHeaderFrame *frame = link->frame;
    // A count of 1 means that only the link holds the frame. Adding 1 tests and claims it in one
    // atomic step, so of two writers only one gets it. A stored frame is refused before the
    // addition, which is why only unstored frames are counted back down.
    if (frame == nullptr || frame->from_storage || frame->refcount.fetch_add(1) != 1) {
        if (frame != nullptr && !frame->from_storage) frame->refcount.fetch_sub(1);
        // held is still null at this point, so this drops the link reference and not a frame
        // count.
        VBlobHeaderRelease(h);
        return nullptr;
    }
    h->held = frame;
    // The capacities are what is there: the first addition reallocates.
    h->op_limit = frame->op_count;
    h->arg_limit = frame->arg_count;
    return h;
}

VBlobHeader *VBlobHeaderMakeStandalone(uint8_t version, int32_t format, uint8_t flags,
                                       int64_t source_size) {
    auto *s = static_cast<Standalone *>(MemAllocZero(1, sizeof(Standalone)));
    if (s == nullptr) return nullptr;
    new (&s->handle.refcount) std::atomic<int32_t>(1);
    new (&s->link.refcount) std::atomic<int32_t>(1);
    new (&s->frame.refcount) std::atomic<int32_t>(1);
    s->handle.vt = &kStandaloneVt;
    s->handle.link = &s->link;
    s->handle.held = &s->frame;
    s->link.frame = &s->frame;
    s->frame.version = version;
    s->frame.format = format;
    // Bit 7 is kept out of the callers' reach, as in VBlobHeaderSetFlags: 0xFF is stored as 0x7F.
    s->frame.flags = flags & 0x7F;
    s->frame.source_size = source_size;
    return &s->handle;
}

// Copies version, format and source size of the first frame only; flags start at 0, and ops and
// arguments stay behind.
RC VBlobHeaderCopyStandalone(const VBlobHeader *self, VBlobHeader **out) {
    if (out != nullptr) *out = nullptr;
    if (self == nullptr) return RC(rcWEX, rcHeader, rcCopying, rcSelf, rcNull);
    const VBlobHeaderFrame *f = HeadFrame(self);
    if (f == nullptr) return RC(rcWEX, rcHeader, rcCopying, rcSelf, rcInvalid);
    if (out == nullptr) return RC(rcWEX, rcHeader, rcCopying, rcParam, rcNull);
    *out = VBlobHeaderMakeStandalone(f->version, f->format, 0, f->source_size);
    return *out != nullptr ? 0 : RC(rcWEX, rcHeader, rcCopying, rcMemory, rcInsufficient);
}

// Moves the standalone's content into the chain. self must be a chain writer with no other
// reference to its handle, and the standalone handle stays with the caller, emptied of ops and
// arguments.
RC VBlobHeaderReplace(VBlobHeader *self, VBlobHeader *standalone) {
    if (self == nullptr || standalone == nullptr)
        return RC(rcWEX, rcHeader, rcCopying, rcParam, rcNull);
    if (self->vt != &kChainVt || standalone->vt != &kStandaloneVt || self->held == nullptr ||
        self->refcount.load() != 1)
        return RC(rcWEX, rcHeader, rcCopying, rcParam, rcInvalid);
    VBlobHeaderFrame *src = standalone->held;
    // The one step that can fail comes before any change, so both handles are intact if it does.
    VBlobHeaderFrame *copy = FrameMake(0, 0);
    if (copy == nullptr) return RC(rcWEX, rcHeader, rcCopying, rcMemory, rcExhausted);
    copy->args = src->args;
    copy->ops = src->ops;
    copy->arg_count = src->arg_count;
    copy->op_count = src->op_count;
    copy->args_owned = src->args_owned;
    copy->ops_owned = src->ops_owned;
    copy->source_size = src->source_size;
    copy->format = src->format;
    copy->flags = src->flags;
    copy->version = src->version;
    // The arrays now belong to the copy; leaving the pointers here would free them twice.
    src->args = nullptr;
    src->ops = nullptr;
    src->arg_count = src->op_count = 0;
    src->args_owned = src->ops_owned = 0;
    // The link's reference and this handle's hold both pass to the copy.
    VBlobHeaderFrame *old = self->link->frame;
    copy->refcount.store(2);
    self->link->frame = copy;
    self->held = copy;
    // Two releases, one for the link's reference and one for this handle's hold.
    FrameRelease(old);
    FrameRelease(old);
    // The limits are the capacities of the moved arrays and must travel with them. With its own
    // limits at 0, the standalone allocates new arrays on its next addition.
    self->op_pos = standalone->op_pos;
    self->op_limit = standalone->op_limit;
    self->arg_pos = standalone->arg_pos;
    self->arg_limit = standalone->arg_limit;
    standalone->op_pos = standalone->op_limit = standalone->arg_pos = standalone->arg_limit = 0;
    return 0;
}

void VBlobHeaderAddRef(VBlobHeader *self) {
    if (self != nullptr) self->refcount.fetch_add(1);
}

void VBlobHeaderRelease(VBlobHeader *self) {
    if (self != nullptr && self->refcount.fetch_sub(1) == 1) self->vt->whack(self);
}

RC VBlobHeaderAddOp(VBlobHeader *self, uint8_t op) {
    if (self == nullptr) return RC(rcWEX, rcHeader, rcWriting, rcSelf, rcNull);
    VBlobHeaderFrame *f = self->held;
    // A reader's frame may be stored or shared: it is never written.
    if (f == nullptr) return RC(rcWEX, rcHeader, rcWriting, rcSelf, rcReadonly);
    RC rc = Grow(&f->ops, &f->ops_owned, f->op_count, &self->op_limit);
    if (rc != 0) return rc;
    f->ops[f->op_count++] = op;
    return 0;
}

RC VBlobHeaderAddArg(VBlobHeader *self, int64_t arg) {
    if (self == nullptr) return RC(rcWEX, rcHeader, rcWriting, rcSelf, rcNull);
    VBlobHeaderFrame *f = self->held;
    if (f == nullptr) return RC(rcWEX, rcHeader, rcWriting, rcSelf, rcReadonly);
    RC rc = Grow(&f->args, &f->args_owned, f->arg_count, &self->arg_limit);
    if (rc != 0) return rc;
    f->args[f->arg_count++] = arg;
    return 0;
}

// *op is 0 on failure, which is also a possible op, so only the return code tells the end.
RC VBlobHeaderNextOp(VBlobHeader *self, uint8_t *op) {
    if (op == nullptr) return RC(rcWEX, rcHeader, rcReading, rcParam, rcNull);
    *op = 0;
    const VBlobHeaderFrame *f = HeadFrame(self);
    // Two bounds are needed: op_limit is the count when the handle was made, and op_count is the
    // present one, which can be smaller after the link's frame was replaced.
    if (f == nullptr || self->op_pos >= self->op_limit || self->op_pos >= f->op_count ||
        f->ops == nullptr)
        return RC(rcWEX, rcHeader, rcReading, rcData, rcExhausted);
    *op = f->ops[self->op_pos++];
    return 0;
}

// Arguments have a position of their own, so reading them does not depend on how many ops were
// read.
RC VBlobHeaderNextArg(VBlobHeader *self, int64_t *arg) {
    if (arg == nullptr) return RC(rcWEX, rcHeader, rcReading, rcParam, rcNull);
    *arg = 0;
    const VBlobHeaderFrame *f = HeadFrame(self);
    if (f == nullptr || self->arg_pos >= self->arg_limit || self->arg_pos >= f->arg_count ||
        f->args == nullptr)
        return RC(rcWEX, rcHeader, rcReading, rcData, rcExhausted);
    *arg = f->args[self->arg_pos++];
    return 0;
}

uint8_t VBlobHeaderVersion(const VBlobHeader *self) {
    const VBlobHeaderFrame *f = HeadFrame(self);
    return f != nullptr ? f->version : 0;
}

// Silently does nothing on a reader, whose held is null; the other setters do the same.
void VBlobHeaderSetVersion(VBlobHeader *self, uint8_t version) {
    if (self != nullptr && self->held != nullptr) self->held->version = version;
}

uint8_t VBlobHeaderFlags(const VBlobHeader *self) {
    const VBlobHeaderFrame *f = HeadFrame(self);
    return f != nullptr ? f->flags & 0x7F : 0;
}

// Bit 7 keeps its value whatever is passed: with 0x80 stored, setting 0x00 leaves 0x80 and
// VBlobHeaderFlags reports 0.
void VBlobHeaderSetFlags(VBlobHeader *self, uint8_t flags) {
    if (self != nullptr && self->held != nullptr)
        self->held->flags = uint8_t((self->held->flags & 0x80) | (flags & 0x7F));
}

int32_t VBlobHeaderFormat(const VBlobHeader *self) {
    const VBlobHeaderFrame *f = HeadFrame(self);
    return f != nullptr ? f->format : 0;
}

void VBlobHeaderSetFormat(VBlobHeader *self, int32_t format) {
    if (self != nullptr && self->held != nullptr) self->held->format = format;
}

int64_t VBlobHeaderSourceSize(const VBlobHeader *self) {
    const VBlobHeaderFrame *f = HeadFrame(self);
    return f != nullptr ? f->source_size : 0;
}

// Held in full in memory, but only the low 32 bits come back through VBlobHeadersDeserialize.
void VBlobHeaderSetSourceSize(VBlobHeader *self, int64_t source_size) {
    if (self != nullptr && self->held != nullptr) self->held->source_size = source_size;
}
