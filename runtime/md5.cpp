/*
 * Computes MD5 digests incrementally. The state carries a running bit count, four chaining words
 * and a partly filled 64-byte block between calls. Md5Init must come first; Md5Append then takes
 * input in pieces of any size and compresses each block as it fills. Md5Finish pads through
 * Md5Append itself and writes out the chaining words, so the state needs Md5Init again before
 * another message.
 */
#include "runtime/md5.h"

#include <cstddef>
#include <cstring>

// Pins the layout of the state, so reordering or resizing its leading fields stops the build.
static_assert(offsetof(Md5State, count) == 0);
static_assert(offsetof(Md5State, abcd) == 8);
static_assert(offsetof(Md5State, block) == 24);

namespace {

inline uint32_t LoadLE32(const uint8_t *p) {
    // Bytes 01 02 03 04 give 0x04030201. Widening before the shift keeps a high top byte out of
    // the sign bit of int.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void StoreLE32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline uint32_t Rotl(uint32_t x, int s) {
    // s must be 1 to 31, since 0 would shift right by the full 32 bits; the steps use 4 to 23.
    return (x << s) | (x >> (32 - s));
}

// The four rounds' functions; F and G in the forms that need one operation fewer.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
    // Each bit of x selects: 1 takes the bit of y, 0 that of z.
    return z ^ (x & (y ^ z));
}
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) {
    // The same selection with z as the selector: 1 takes x, 0 takes y.
    return y ^ (z & (x ^ y));
}
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) {
    return y ^ (x | ~z);
}

// Expands to two statements, so it cannot be the body of an unbraced if. Callers rotate the roles
// of the four variables instead of moving values between them.
#define MD5_STEP(f, a, b, c, d, k, s, t) \
    a += f(b, c, d) + x[k] + t;          \
    a = Rotl(a, s) + b

// One compression of a 64-byte block. Words are read little-endian byte by
// byte, so the block may sit at any address.
void Md5Compress(uint32_t abcd[4], const uint8_t *block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
    uint32_t a = abcd[0], b = abcd[1], c = abcd[2], d = abcd[3];

    MD5_STEP(F, a, b, c, d, 0, 7, 0xd76aa478);
    MD5_STEP(F, d, a, b, c, 1, 12, 0xe8c7b756);
    MD5_STEP(F, c, d, a, b, 2, 17, 0x242070db);
    MD5_STEP(F, b, c, d, a, 3, 22, 0xc1bdceee);
    MD5_STEP(F, a, b, c, d, 4, 7, 0xf57c0faf);
    MD5_STEP(F, d, a, b, c, 5, 12, 0x4787c62a);
    MD5_STEP(F, c, d, a, b, 6, 17, 0xa8304613);
    MD5_STEP(F, b, c, d, a, 7, 22, 0xfd469501);
    MD5_STEP(F, a, b, c, d, 8, 7, 0x698098d8);
    MD5_STEP(F, d, a, b, c, 9, 12, 0x8b44f7af);
    MD5_STEP(F, c, d, a, b, 10, 17, 0xffff5bb1);
    MD5_STEP(F, b, c, d, a, 11, 22, 0x895cd7be);
    MD5_STEP(F, a, b, c, d, 12, 7, 0x6b901122);
    MD5_STEP(F, d, a, b, c, 13, 12, 0xfd987193);
    MD5_STEP(F, c, d, a, b, 14, 17, 0xa679438e);
    MD5_STEP(F, b, c, d, a, 15, 22, 0x49b40821);

    // From here the word order changes by round, modulo 16: start at 1 and step by 5, then 5 by 3,
    // then 0 by 7.
    MD5_STEP(G, a, b, c, d, 1, 5, 0xf61e2562);
    MD5_STEP(G, d, a, b, c, 6, 9, 0xc040b340);
    MD5_STEP(G, c, d, a, b, 11, 14, 0x265e5a51);
    MD5_STEP(G, b, c, d, a, 0, 20, 0xe9b6c7aa);
    MD5_STEP(G, a, b, c, d, 5, 5, 0xd62f105d);
    MD5_STEP(G, d, a, b, c, 10, 9, 0x02441453);
    MD5_STEP(G, c, d, a, b, 15, 14, 0xd8a1e681);
    MD5_STEP(G, b, c, d, a, 4, 20, 0xe7d3fbc8);
    MD5_STEP(G, a, b, c, d, 9, 5, 0x21e1cde6);
    MD5_STEP(G, d, a, b, c, 14, 9, 0xc33707d6);
    MD5_STEP(G, c, d, a, b, 3, 14, 0xf4d50d87);
    MD5_STEP(G, b, c, d, a, 8, 20, 0x455a14ed);
    MD5_STEP(G, a, b, c, d, 13, 5, 0xa9e3e905);
    MD5_STEP(G, d, a, b, c, 2, 9, 0xfcefa3f8);
    MD5_STEP(G, c, d, a, b, 7, 14, 0x676f02d9);
    MD5_STEP(G, b, c, d, a, 12, 20, 0x8d2a4c8a);

    MD5_STEP(H, a, b, c, d, 5, 4, 0xfffa3942);
    MD5_STEP(H, d, a, b, c, 8, 11, 0x8771f681);
    MD5_STEP(H, c, d, a, b, 11, 16, 0x6d9d6122);
    MD5_STEP(H, b, c, d, a, 14, 23, 0xfde5380c);
    MD5_STEP(H, a, b, c, d, 1, 4, 0xa4beea44);
    MD5_STEP(H, d, a, b, c, 4, 11, 0x4bdecfa9);
    MD5_STEP(H, c, d, a, b, 7, 16, 0xf6bb4b60);
    MD5_STEP(H, b, c, d, a, 10, 23, 0xbebfbc70);
    MD5_STEP(H, a, b, c, d, 13, 4, 0x289b7ec6);
    MD5_STEP(H, d, a, b, c, 0, 11, 0xeaa127fa);
    MD5_STEP(H, c, d, a, b, 3, 16, 0xd4ef3085);
    MD5_STEP(H, b, c, d, a, 6, 23, 0x04881d05);
    MD5_STEP(H, a, b, c, d, 9, 4, 0xd9d4d039);
    MD5_STEP(H, d, a, b, c, 12, 11, 0xe6db99e5);
    MD5_STEP(H, c, d, a, b, 15, 16, 0x1fa27cf8);
    MD5_STEP(H, b, c, d, a, 2, 23, 0xc4ac5665);

    MD5_STEP(I, a, b, c, d, 0, 6, 0xf4292244);
    MD5_STEP(I, d, a, b, c, 7, 10, 0x432aff97);
    MD5_STEP(I, c, d, a, b, 14, 15, 0xab9423a7);
    MD5_STEP(I, b, c, d, a, 5, 21, 0xfc93a039);
    MD5_STEP(I, a, b, c, d, 12, 6, 0x655b59c3);
    MD5_STEP(I, d, a, b, c, 3, 10, 0x8f0ccc92);
    MD5_STEP(I, c, d, a, b, 10, 15, 0xffeff47d);
    MD5_STEP(I, b, c, d, a, 1, 21, 0x85845dd1);
    MD5_STEP(I, a, b, c, d, 8, 6, 0x6fa87e4f);
    MD5_STEP(I, d, a, b, c, 15, 10, 0xfe2ce6e0);
    MD5_STEP(I, c, d, a, b, 6, 15, 0xa3014314);
    MD5_STEP(I, b, c, d, a, 13, 21, 0x4e0811a1);
    MD5_STEP(I, a, b, c, d, 4, 6, 0xf7537e82);
    MD5_STEP(I, d, a, b, c, 11, 10, 0xbd3af235);
    MD5_STEP(I, c, d, a, b, 2, 15, 0x2ad7d2bb);
    MD5_STEP(I, b, c, d, a, 9, 21, 0xeb86d391);

    // Adds the block's result to the previous chaining values, which must stay unmodified until
    // here.
    abcd[0] += a;
    abcd[1] += b;
    abcd[2] += c;
    abcd[3] += d;
}

#undef MD5_STEP

}  // namespace

Md5State *Md5Init(Md5State *state) {
    state->count[0] = 0;
    state->count[1] = 0;
    state->abcd[0] = 0x67452301;
    state->abcd[1] = 0xefcdab89;
    state->abcd[2] = 0x98badcfe;
    state->abcd[3] = 0x10325476;
    memset(state->block, 0, sizeof state->block);
    return state;
}

void Md5Append(Md5State *state, const void *bytes, size_t size) {
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    // A null pointer is ignored whatever the size, and adds nothing to the count.
    if (p == nullptr || size == 0) return;

    // Bytes waiting in the block, taken from the count before it grows: after 70 bytes it is 560,
    // giving 70 & 63 = 6.
    size_t used = (state->count[0] >> 3) & 63;
    // The bit count is 64 bits over two words and wraps like the RFC's.
    uint64_t bits = (uint64_t(state->count[1]) << 32 | state->count[0]) + (uint64_t(size) << 3);
    state->count[0] = uint32_t(bits);
    state->count[1] = uint32_t(bits >> 32);

    // Tops up the waiting block first. With 60 bytes held and 10 arriving, 4 complete it and 6 go
    // on to the code below.
    if (used != 0) {
        size_t take = 64 - used;
        if (size < take) {
            memcpy(state->block + used, p, size);
            return;
        }
        memcpy(state->block + used, p, take);
        Md5Compress(state->abcd, state->block);
        p += take;
        size -= take;
    }
    // Whole blocks are compressed straight from the caller's memory; the state's block holds
    // nothing pending here.
    for (; size >= 64; p += 64, size -= 64) Md5Compress(state->abcd, p);
    if (size != 0) memcpy(state->block, p, size);
}

void Md5Finish(Md5State *state, uint8_t digest[16]) {
    uint8_t length[8];
    // The length must be saved before padding, because Md5Append counts the padding too.
    StoreLE32(length, state->count[0]);
    StoreLE32(length + 4, state->count[1]);

    static const uint8_t kPad[64] = {0x80};
    size_t used = (state->count[0] >> 3) & 63;
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. With 3 bytes used it adds
    // 53; with 60 used it adds 60, spilling into a second block. The amount runs from 1 to 64, so
    // the 0x80 marker is always included and kPad is never overrun.
    Md5Append(state, kPad, (used < 56 ? 56 : 120) - used);
    // Completes the last block exactly, so its compression happens inside this call and abcd is
    // final afterwards.
    Md5Append(state, length, 8);

    for (int i = 0; i < 4; ++i) StoreLE32(digest + 4 * i, state->abcd[i]);
}
