// Random resolution of ambiguous 4-bit base codes into 2-bit codes: the row
// routine behind `PLOVA_SEQ_rand_4na_2na`, its resolution table, and the
// generator it draws from (the classic linear congruential `rand`: state :=
// state * 214013 + 2531011, draws (state >> 16) & 0x7FFF, 0 to 32767), kept
// per thread and seeded from the clock, the row id and the bases seen.
#pragma once

#include <cstdint>

// One entry per 4-bit code: the number of bases it stands for, then them.
struct Rand4naEntry {
    uint8_t n;
    uint8_t choice[4];
};
extern const Rand4naEntry kRand4naTable[16];

// The calling thread's generator.
void Rand4naSeed(uint32_t seed);
uint32_t Rand4naDraw();

// The base that draw r picks for code (codes above 15 count as N, 15). A
// draw at or past the last whole share (r >= n * (32767 / n)) takes the
// last choice.
uint8_t Rand4naResolve(uint8_t code, uint32_t r);

// n codes from src into n 2-bit codes at dst, starting from seed.
void Rand4na2naRow(uint8_t *dst, const uint8_t *src, uint64_t n, uint32_t seed);

// The calendar clock in seconds the seed starts from; tests put a fixed one
// in place. Returns the previous clock; nullptr restores the real one.
typedef int64_t (*Rand4naClock)();
Rand4naClock Rand4naClockSet(Rand4naClock clock);
