/*
 * Turns rows of one-byte codes into 2-bit values, using a table of choices and a generator that
 * picks among them. The factory hands out a row function without state of its own, which makes a
 * seed, resizes the result and leaves the loop to Rand4na2naRow. The generator state belongs to
 * the thread, but a row seeds it before its first draw, so its result does not depend on earlier
 * rows.
 */
#include "xform/rand_4na.h"

#include <ctime>

#include "engine/transform_protocol.h"
#include "xform/arith_support.h"
#include "xform/xform.h"

// The index is a bit mask of the choices: code 5 has bits 0 and 2 set, hence {0, 2}. Code 0 has no
// bit set and gets all four.
const Rand4naEntry kRand4naTable[16] = {
    {4, {0, 1, 2, 3}},  // .
    {1, {0, 0, 0, 0}},  // A
    {1, {1, 0, 0, 0}},  // C
    {2, {0, 1, 0, 0}},  // M
    {1, {2, 0, 0, 0}},  // G
    {2, {0, 2, 0, 0}},  // R
    {2, {1, 2, 0, 0}},  // S
    {3, {0, 1, 2, 0}},  // V
    {1, {3, 0, 0, 0}},  // T
    {2, {0, 3, 0, 0}},  // W
    {2, {1, 3, 0, 0}},  // Y
    {3, {0, 1, 3, 0}},  // H
    {2, {2, 3, 0, 0}},  // K
    {3, {0, 2, 3, 0}},  // D
    {3, {1, 2, 3, 0}},  // B
    {4, {0, 1, 2, 3}},  // N
};

namespace {

// The C library's own rand differs from the one the resolution is defined
// by, and its larger maximum would index past the table.
thread_local uint32_t tls_state = 1;

int64_t RealClock() {
    return int64_t(std::time(nullptr));
}

Rand4naClock g_clock = RealClock;

}  // namespace

void Rand4naSeed(uint32_t seed) {
    tls_state = seed;
}

uint32_t Rand4naDraw() {
    tls_state = tls_state * 214013u + 2531011u;
    return (tls_state >> 16) & 0x7FFF;
}

uint8_t Rand4naResolve(uint8_t code, uint32_t r) {
    const Rand4naEntry &e = kRand4naTable[code > 15 ? 15 : code];
    if (e.n <= 1) return e.choice[0];
    // For n = 3 a share is 10922 draws, so r = 32766 divides to 3, one past the last choice, and
    // is clamped to 2.
    uint32_t k = r / (32767u / e.n);
    if (k >= e.n) k = e.n - 1u;
    return e.choice[k];
}

void Rand4na2naRow(uint8_t *dst, const uint8_t *src, uint64_t n, uint32_t seed) {
    bool reseed = true;
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t code = src[i] > 15 ? 15 : src[i];
        const Rand4naEntry &e = kRand4naTable[code];
        if (e.n == 1) {
            dst[i] = e.choice[0];
            seed = seed * 4u + e.choice[0];
            reseed = true;
            continue;
        }
        // One seeding serves a whole ambiguous run. Seeding at each code would repeat the same
        // draw, as the seed does not change within the run.
        if (reseed) {
            Rand4naSeed(seed);
            reseed = false;
        }
        dst[i] = Rand4naResolve(code, Rand4naDraw());
    }
}

Rand4naClock Rand4naClockSet(Rand4naClock clock) {
    Rand4naClock prev = g_clock;
    g_clock = clock != nullptr ? clock : RealClock;
    return prev;
}

namespace {

RC Rand4na2naFn(void *, const VFunctionInfo *, int64_t row_id, VRowResult *rslt, uint32_t argc,
                const VRowArg argv[]) {
    // One code per byte: a row of other elements holds another number of bytes.
    if (argc < 1 || argv[0].elem_bits != 8) return XformExecRC(rcParam, rcInvalid);
    // Both parts are cut to 32 bits and the unsigned sum wraps: clock 0xFFFFFFFF and row 2 give
    // seed 1.
    const uint32_t seed = uint32_t(uint64_t(g_clock())) + uint32_t(uint64_t(row_id));
    const uint64_t n = argv[0].row_len;
    if (!xarith::ResultHolds(rslt, 8)) return XformExecRC(rcBuffer, rcInvalid);
    RC rc = BitBufferResize(rslt->data, n);
    if (rc != 0) return rc;
    rslt->count = n;
    if (n == 0) return 0;
    Rand4na2naRow(rslt->data->base, xarith::RowStart(argv[0]), n, seed);
    return 0;
}

RC Rand4na2naMake(const void *, const VFactoryInfo *, VFunctionDescriptor *rslt,
                  const VFactoryParams *, const VFunctionParams *) {
    rslt->self = nullptr;
    rslt->whack = nullptr;
    rslt->function.row = Rand4na2naFn;
    rslt->variant = vftRow;
    return 0;
}

}  // namespace

XFORM_DESCRIBE(PLOVA_SEQ_rand_4na_2na, Rand4na2naMake, kXformInterfaceV1)
