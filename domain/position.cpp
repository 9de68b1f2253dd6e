// Positions and their exports.
#include "domain/position.h"

#include "domain/signal_export.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"

void PositionRampFill(void *dst, uint32_t bits, uint32_t start, uint64_t first, uint64_t count) {
    uint8_t *out = static_cast<uint8_t *>(dst);
    if (bits == 16) {
        for (uint64_t i = first; i < first + count; ++i) Store16(out + i * 2, uint16_t(start + i));
    } else {
        for (uint64_t i = first; i < first + count; ++i) Store32(out + i * 4, uint32_t(start + i));
    }
}

namespace {

// A new block holding n positions.
RC RampMake(BitBuffer *out, uint32_t bits, uint32_t start, uint64_t n) {
    RC rc = BitBufferMake(out, bits, n);
    if (rc != 0) return rc;
    PositionRampFill(out->base, bits, start, 0, n);
    return 0;
}

}  // namespace

RC PositionRampInit(PositionRamp *self, uint32_t bits, uint32_t start) {
    *self = PositionRamp{BitBuffer{}, bits, start};
    return RampMake(&self->ramp, bits, start, kPositionRampInitial);
}

RC PositionRampWindow(PositionRamp *self, uint64_t n, BitBuffer *dst) {
    BitBufferWhack(dst);
    if (n > self->ramp.elem_count) {
        // Doubling keeps slowly growing rows from refilling the ramp each time.
        uint64_t grow = self->ramp.elem_count * 2;
        if (grow < n) grow = n;
        BitBuffer larger{};
        RC rc = RampMake(&larger, self->bits, self->start, grow);
        if (rc != 0 && grow != n) rc = RampMake(&larger, self->bits, self->start, n);
        if (rc != 0) return rc;
        BitBufferWhack(&self->ramp);
        self->ramp = larger;
    }
    return BitBufferSub(&self->ramp, dst, 0, n);
}

void PositionRampWhack(PositionRamp *self) {
    BitBufferWhack(&self->ramp);
}

void Process454Positions(void *dst, const void *src, uint64_t n) {
    const uint8_t *in = static_cast<const uint8_t *>(src);
    uint8_t *out = static_cast<uint8_t *>(dst);
    uint64_t prev = 0;
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t v = Load16(in + i * 2);
        if (v > 32767) v &= 0xFF;
        if (v < prev) v += 256 * ((prev - v + 255) / 256);
        Store16(out + i * 2, uint16_t(v));
        prev = v;
    }
}

namespace {

// make_position's self: the ramp and the record each row's window is handed
// over in (the engine whacks it once it has taken the elements).
struct MakePositionSelf {
    PositionRamp ramp;
    BitBuffer row;
};

RC MakePositionFunc(void *self, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
                    const VRowArg argv[]) {
    MakePositionSelf *s = static_cast<MakePositionSelf *>(self);
    if (argc < 1) return RC(rcZAV, rcFunction, rcExecuting, rcParam, rcInvalid);
    const uint64_t n = argv[0].row_len;
    RC rc = PositionRampWindow(&s->ramp, n, &s->row);
    if (rc != 0) return rc;
    rslt->data = &s->row;
    rslt->count = n;
    return 0;
}

void MakePositionWhack(void *self) {
    MakePositionSelf *s = static_cast<MakePositionSelf *>(self);
    BitBufferWhack(&s->row);
    PositionRampWhack(&s->ramp);
    MemFree(s);
}

// The constant's first value, whatever width it came in.
uint64_t ConstantValue(const VFactoryParam &p) {
    const uint8_t *d = static_cast<const uint8_t *>(p.data);
    switch (p.desc.intrinsic_bits) {
    case 8:
        return d[0];
    case 16:
        return Load16(d);
    case 32:
        return Load32(d);
    case 64:
        return Load64(d);
    default:
        return 0;
    }
}

RC MakePositionMake(const void *, const VFactoryInfo *info, VFunctionDescriptor *rslt,
                    const VFactoryParams *cp, const VFunctionParams *) {
    const uint64_t bits = uint64_t(info->desc.intrinsic_bits) * info->desc.intrinsic_dim;
    if (bits != 16 && bits != 32)
        return RC(rcZAV, rcFunction, rcConstructing, rcType, rcUnsupported);
    if (cp->argc < 1 || cp->argv[0].count < 1 || cp->argv[0].data == nullptr)
        return RC(rcZAV, rcFunction, rcConstructing, rcParam, rcInvalid);
    const uint32_t start = uint32_t(ConstantValue(cp->argv[0]));
    constexpr RC kNoMemory = RC(rcZAV, rcFunction, rcConstructing, rcMemory, rcExhausted);
    MakePositionSelf *self = static_cast<MakePositionSelf *>(MemAlloc(sizeof(MakePositionSelf)));
    if (self == nullptr) return kNoMemory;
    self->row = BitBuffer{};
    if (PositionRampInit(&self->ramp, uint32_t(bits), start) != 0) {
        MemFree(self);
        return kNoMemory;
    }
    rslt->self = self;
    rslt->whack = MakePositionWhack;
    rslt->function.det_row = MakePositionFunc;
    rslt->variant = vftDetRow;
    return 0;
}

RC ProcessPositionFunc(void *, const VFunctionInfo *, int64_t, const VRowArg *rslt, uint32_t argc,
                       const VRowArg argv[]) {
    constexpr RC kBadParam = RC(rcZAV, rcFunction, rcExecuting, rcParam, rcInvalid);
    if (argc < 1) return kBadParam;
    if (rslt->row_len == 0) return 0;
    if (rslt->elem_bits != 16 || argv[0].elem_bits != 16) return kBadParam;
    uint8_t *out = static_cast<uint8_t *>(const_cast<void *>(rslt->base)) + rslt->first_elem * 2;
    Process454Positions(out, SignalRowBytes(argv[0]), rslt->row_len);
    return 0;
}

RC ProcessPositionMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                       const VFactoryParams *, const VFunctionParams *) {
    rslt->function.page = ProcessPositionFunc;
    rslt->variant = vftPage;
    return 0;
}

}  // namespace

SIGNAL_DESCRIBE(ORVA_ZAV_make_position, MakePositionMake)
SIGNAL_DESCRIBE(ORVA_ZAV__454__process_position, ProcessPositionMake)
