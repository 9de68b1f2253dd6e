// Which text bytes a pattern letter matches in the bit-parallel kinds, and the
// checks every kind's make runs in the same order.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/rc.h"
#include "search/approx_search.h"

// Calls add(byte) for each base A, C, G, T in the letter's set and, with text
// codes, for the codes 0 to 3 of those bases.
template <class Add>
void ApproxForEachIupacByte(char letter, uint32_t flags, Add add) {
    uint8_t set = ApproxIupacSet(letter);
    for (int b = 0; b < 4; ++b) {
        if (!(set & (1 << b))) continue;
        add(uint8_t("ACGT"[b]));
        if (flags & kApproxTextCodes) add(uint8_t(b));
    }
}

// Calls add(byte, j) for every text byte that matches pattern letter j in
// the Myers kinds: the equal byte, t for a, and the IUPAC bases.
template <class Add>
void ApproxMyersForEachMatch(const char *pattern, int32_t m, uint32_t flags, Add add) {
    for (int32_t j = 0; j < m; ++j) {
        add(uint8_t(pattern[j]), j);
        if (pattern[j] == 'a') add(uint8_t('t'), j);
        ApproxForEachIupacByte(pattern[j], flags, [&](uint8_t b) { add(b, j); });
    }
}

// Prefix mode first, then the length limit, then the letters.
inline RC ApproxBitsCheck(uint32_t flags, const char *pattern, size_t limit, int32_t *m) {
    *m = 0;
    if (!pattern) return RC(rcText, rcString, rcSearching, rcParam, rcNull);
    if (flags & kApproxPrefix) return RC(rcText, rcString, rcSearching, rcParam, rcUnsupported);
    size_t n = strlen(pattern);
    if (n > limit) return RC(rcText, rcString, rcSearching, rcParam, rcExcessive);
    if (!(flags & kApproxNoCheck) && ApproxPatternInvalid(pattern))
        return RC(rcText, rcString, rcSearching, rcParam, rcUnrecognized);
    *m = int32_t(n);
    return 0;
}
