// Element-wise numeric kernels over plain arrays: the loops behind the
// arithmetic, running-difference, row-id and reduction functions. Each works
// on one storage type T (uint8_t .. uint64_t, int8_t .. int64_t, float,
// double); elements are loaded and stored through memcpy, so rows need no
// alignment. Integers wrap through their unsigned type; floating-point
// results are rounded to T exactly where the comments say.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace xarith {

template <class T>
inline T LoadAt(const void *p, uint64_t i) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t *>(p) + i * sizeof(T), sizeof(T));
    return v;
}

template <class T>
inline void StoreAt(void *p, uint64_t i, T v) {
    std::memcpy(static_cast<uint8_t *>(p) + i * sizeof(T), &v, sizeof(T));
}

// The type integer arithmetic is done in: unsigned, so overflow wraps.
template <class T, bool = std::is_integral_v<T>>
struct Wrap {
    using type = std::make_unsigned_t<T>;
};
template <class T>
struct Wrap<T, false> {
    using type = T;
};
template <class T>
using WrapT = typename Wrap<T>::type;

template <class T>
inline T Add(T a, T b) {
    if constexpr (std::is_integral_v<T>)
        return T(WrapT<T>(WrapT<T>(a) + WrapT<T>(b)));
    else
        return T(double(a) + double(b));
}

template <class T>
inline T Sub(T a, T b) {
    if constexpr (std::is_integral_v<T>)
        return T(WrapT<T>(WrapT<T>(a) - WrapT<T>(b)));
    else
        return T(double(a) - double(b));
}

// dst[i] = a[i] - b[i] - k, b absent: a[i] - k. Floating point computes the
// whole expression in double and stores it once.
template <class T>
void DiffElements(void *dst, const void *a, const void *b, uint64_t n, T k) {
    if constexpr (std::is_integral_v<T>) {
        using U = WrapT<T>;
        for (uint64_t i = 0; i < n; ++i) {
            U v = U(LoadAt<T>(a, i));
            if (b != nullptr) v = U(v - U(LoadAt<T>(b, i)));
            StoreAt<T>(dst, i, T(U(v - U(k))));
        }
    } else {
        for (uint64_t i = 0; i < n; ++i) {
            double v = double(LoadAt<T>(a, i));
            if (b != nullptr) v = v - double(LoadAt<T>(b, i));
            StoreAt<T>(dst, i, T(v - double(k)));
        }
    }
}

// dst[i] = (in[0][i] + in[1][i]) + k, stored, then each further input added
// to the stored value and stored again. With one input: in[0][i] + k. Without
// k (has_k false) and two inputs: in[0][i] + in[1][i].
template <class T>
void SumElements(void *dst, const void *const *in, uint32_t count, uint64_t n, T k, bool has_k) {
    if (count == 0) return;
    for (uint64_t i = 0; i < n; ++i) {
        T v;
        if constexpr (std::is_integral_v<T>) {
            v = LoadAt<T>(in[0], i);
            if (count > 1) v = Add(v, LoadAt<T>(in[1], i));
            if (has_k) v = Add(v, k);
        } else {
            double s = double(LoadAt<T>(in[0], i));
            if (count > 1) s = s + double(LoadAt<T>(in[1], i));
            if (has_k) s = s + double(k);
            v = T(s);
        }
        for (uint32_t j = 2; j < count; ++j) v = Add(v, LoadAt<T>(in[j], i));
        StoreAt<T>(dst, i, v);
    }
}

// The number of leading (trailing when trailing) elements equal to val.
// Floating-point equality: a NaN never matches.
template <class T>
uint64_t TrimCount(const void *src, uint64_t n, T val, bool trailing) {
    uint64_t c = 0;
    if (!trailing) {
        while (c < n && LoadAt<T>(src, c) == val) ++c;
    } else {
        while (c < n && LoadAt<T>(src, n - 1 - c) == val) ++c;
    }
    return c;
}

// OR of two byte rows: the result is the longer row with the shorter ORed
// over its start, or over its end when align_right.
inline void BitOrBytes(uint8_t *dst, const uint8_t *a, uint64_t la, const uint8_t *b, uint64_t lb,
                       bool align_right) {
    const uint8_t *lng = a, *sht = b;
    uint64_t ll = la, ls = lb;
    if (lb > la) {
        lng = b;
        sht = a;
        ll = lb;
        ls = la;
    }
    if (ll == 0) return;
    if (ls == 0) {
        std::memcpy(dst, lng, ll);
        return;
    }
    uint64_t lead = align_right ? ll - ls : 0;
    if (lead != 0) std::memcpy(dst, lng, lead);
    for (uint64_t i = 0; i < ls; ++i) dst[lead + i] = uint8_t(lng[lead + i] | sht[i]);
    uint64_t done = lead + ls;
    if (done < ll) std::memcpy(dst + done, lng + done, ll - done);
}

// out[0] = in[0]; out[i] = in[i] - in[i-1], wrapping at T's width.
template <class T>
void DerivElements(void *dst, const void *src, uint64_t n) {
    using U = WrapT<T>;
    U prev = 0;
    for (uint64_t i = 0; i < n; ++i) {
        U v = U(LoadAt<T>(src, i));
        StoreAt<T>(dst, i, T(U(v - prev)));
        prev = v;
    }
}

// out[0] = in[0]; out[i] = in[i] + out[i-1], wrapping at T's width.
template <class T>
void IntegralElements(void *dst, const void *src, uint64_t n) {
    using U = WrapT<T>;
    U acc = 0;
    for (uint64_t i = 0; i < n; ++i) {
        acc = U(acc + U(LoadAt<T>(src, i)));
        StoreAt<T>(dst, i, T(acc));
    }
}

// out[i] = in[i] + row id (subtract: - row id), the row id taken modulo 2^bits.
template <class T>
void RowIdElements(void *dst, const void *src, uint64_t n, int64_t row_id, bool subtract) {
    using U = WrapT<T>;
    const U r = U(uint64_t(row_id));
    for (uint64_t i = 0; i < n; ++i) {
        U v = U(LoadAt<T>(src, i));
        StoreAt<T>(dst, i, T(subtract ? U(v - r) : U(v + r)));
    }
}

// dst[i] = sum of src[i * len + j], j < len. Integers wrap; F32 rounds after
// each addition, F64 accumulates in double.
template <class T>
void VecSumElements(void *dst, const void *src, uint64_t len, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        WrapT<T> acc = 0;
        for (uint64_t j = 0; j < len; ++j)
            acc = WrapT<T>(acc + WrapT<T>(LoadAt<T>(src, i * len + j)));
        StoreAt<T>(dst, i, T(acc));
    }
}

// max: a > b ? a : b; min: a < b ? a : b. Ties and comparisons with a NaN
// give b.
template <class T, bool kMax>
void MinMaxElements(void *dst, const void *a, const void *b, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        T x = LoadAt<T>(a, i), y = LoadAt<T>(b, i);
        StoreAt<T>(dst, i, kMax ? (x > y ? x : y) : (x < y ? x : y));
    }
}

}  // namespace xarith
