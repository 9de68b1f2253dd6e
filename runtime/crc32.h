// CRC-32 of the stored checksums: polynomial 0x04C11DB7, shifted most
// significant bit first, no bit reflection, no inversion before or after.
// Callers pass the initial value (0 for stored checksums); from 0xFFFFFFFF the
// result is the catalogued CRC-32/MPEG-2. This is not zlib's crc32, which is
// the reflected CRC.
#pragma once

#include <cstddef>
#include <cstdint>

// The tables are built by the compiler, so this only keeps the old contract
// for callers that set the CRC up before first use; calling it is harmless.
void Crc32TableInit();

// Folds size bytes into crc: for each byte,
//   crc = (crc << 8) ^ table[(crc >> 24) ^ byte].
uint32_t Crc32Update(uint32_t crc, const void *bytes, size_t size);

// The ways Crc32Update can run, all giving the same results: slicing-by-16
// tables anywhere, or carry-less multiplication on x86-64 CPUs that have it,
// 128 bits per instruction (kFold) or 256 (kFoldWide, with AVX2). Crc32Update
// picks the fastest available; tests and benchmarks pin one.
enum class Crc32Path { kTable, kFold, kFoldWide };

// Whether this CPU runs the path.
bool Crc32PathAvailable(Crc32Path path);

// Crc32Update through the given path; one this CPU lacks runs as the next
// narrower one it has.
uint32_t Crc32UpdateWith(Crc32Path path, uint32_t crc, const void *bytes, size_t size);
