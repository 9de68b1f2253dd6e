// Colour space conversions and their exports.
#include "domain/color.h"

#include "domain/signal_export.h"
#include "runtime/bit_buffer.h"
#include "runtime/byte_order.h"

namespace {

constexpr RC kBadRow = RC(rcXF, rcFunction, rcExecuting, rcData, rcInvalid);
constexpr uint8_t kN = 4;

uint8_t Code(uint8_t c) {
    return c > kN ? kN : c;
}

uint8_t KeyBase(char key) {
    switch (key) {
    case 'A':
        return 0;
    case 'C':
        return 1;
    case 'G':
        return 2;
    case 'T':
        return 3;
    default:
        return kN;
    }
}

int32_t ReadStart(const ColorSpaceRow &row, uint64_t i) {
    return int32_t(Load32(static_cast<const uint8_t *>(row.starts) + i * 4));
}

uint32_t ReadLength(const ColorSpaceRow &row, uint64_t i) {
    return Load32(static_cast<const uint8_t *>(row.lengths) + i * 4);
}

// The matrix with every entry taken as a code, and for decoding each
// colour's step as one word: byte p holds 8 x the base after base p, with N
// absorbing (once a read reaches N it stays there). A step is then a shift
// and a mask, not a dependent load.
struct Matrix {
    uint8_t m[kColorMatrixSize];
    uint64_t step[kN + 1];
    explicit Matrix(const uint8_t *src) {
        for (uint64_t i = 0; i < kColorMatrixSize; ++i) m[i] = Code(src[i]);
        for (unsigned c = 0; c <= kN; ++c) {
            step[c] = uint64_t(8 * kN) << (8 * kN);
            for (unsigned p = 0; p < kN; ++p) step[c] |= uint64_t(8 * m[p * 5 + c]) << (8 * p);
        }
    }
};

}  // namespace

RC ColorSpaceResultLength(const ColorSpaceRow &row, uint64_t *length) {
    *length = 0;
    if (row.matrix_count != kColorMatrixSize) return kBadRow;
    if (row.start_count < row.length_count || row.key_count < row.length_count) return kBadRow;
    uint64_t total = 0;
    for (uint64_t i = 0; i < row.length_count; ++i) {
        const int32_t start = ReadStart(row, i);
        const uint64_t len = ReadLength(row, i);
        if (start < 0 || uint64_t(start) + len > row.code_count) return kBadRow;
        total += len;  // fewer than 2^30 reads (a row lies in 2^32 bytes) of under 2^32 each
    }
    *length = total;
    return 0;
}

void ColorFromDnaRow(const ColorSpaceRow &row, uint8_t *dst) {
    const Matrix mx(row.matrix);
    for (uint64_t i = 0; i < row.length_count; ++i) {
        const uint8_t *__restrict bases = row.codes + ReadStart(row, i);
        const uint32_t len = ReadLength(row, i);
        uint8_t *__restrict out = dst;
        if (len == 0) continue;
        out[0] = mx.m[KeyBase(row.keys[i]) * 5 + Code(bases[0])];
        // Each colour from its own two bases: no value carried between steps.
        for (uint32_t j = 1; j < len; ++j) out[j] = mx.m[Code(bases[j - 1]) * 5 + Code(bases[j])];
        dst += len;
    }
}

void DnaFromColorRow(const ColorSpaceRow &row, uint8_t *dst) {
    const Matrix mx(row.matrix);
    for (uint64_t i = 0; i < row.length_count; ++i) {
        const uint8_t *__restrict colors = row.codes + ReadStart(row, i);
        const uint32_t len = ReadLength(row, i);
        uint8_t *__restrict out = dst;
        uint64_t at = KeyBase(row.keys[i]) * 8u;  // 8 x the previous base
        for (uint32_t j = 0; j < len; ++j) {
            at = (mx.step[Code(colors[j])] >> at) & 0xFF;
            out[j] = uint8_t(at >> 3);
        }
        dst += len;
    }
}

namespace {

typedef void (*ColorRoutine)(const ColorSpaceRow &row, uint8_t *dst);

template <ColorRoutine Routine>
RC ColorRowFunc(void *, const VFunctionInfo *, int64_t, VRowResult *rslt, uint32_t argc,
                const VRowArg argv[]) {
    constexpr RC kBadParam = RC(rcXF, rcFunction, rcExecuting, rcParam, rcInvalid);
    if (argc < 5) return kBadParam;
    // Codes, keys and matrix are read and written as bytes, starts and
    // lengths as 32-bit words: other element sizes would read past the rows
    // or write past the result.
    static constexpr uint64_t kArgBits[5] = {8, 32, 32, 8, 8};
    if (rslt->elem_bits != 8 || rslt->data == nullptr || rslt->data->elem_bits != 8)
        return kBadParam;
    for (uint32_t i = 0; i < 5; ++i)
        if (argv[i].elem_bits != kArgBits[i]) return kBadParam;
    const ColorSpaceRow row{SignalRowBytes(argv[0]),
                            argv[0].row_len,
                            SignalRowBytes(argv[1]),
                            argv[1].row_len,
                            SignalRowBytes(argv[2]),
                            argv[2].row_len,
                            reinterpret_cast<const char *>(SignalRowBytes(argv[3])),
                            argv[3].row_len,
                            SignalRowBytes(argv[4]),
                            argv[4].row_len};
    uint64_t length = 0;
    RC rc = ColorSpaceResultLength(row, &length);
    if (rc != 0) return rc;
    BitBuffer *out = rslt->data;
    if ((rc = BitBufferResize(out, length)) != 0) return rc;
    Routine(row, out->base);
    rslt->count = length;
    return 0;
}

template <ColorRoutine Routine>
RC ColorMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt, const VFactoryParams *,
             const VFunctionParams *) {
    rslt->function.det_row = ColorRowFunc<Routine>;
    rslt->variant = vftDetRow;
    return 0;
}

}  // namespace

SIGNAL_DESCRIBE(ORVA_color_from_dna, ColorMake<ColorFromDnaRow>)
SIGNAL_DESCRIBE(ORVA_dna_from_color, ColorMake<DnaFromColorRow>)
