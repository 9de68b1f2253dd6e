// Writes blobs as the stored envelope lays them out, for the tests: rows as
// records (one stored record shared by a run of rows), header frames newest
// first, and the page map in its plain form. It shares no code with the
// engine's serializers, so a reader and this writer cannot agree on one
// mistake.
//
// Element bits run from the most significant bit of each byte.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zav_testing {

// One stored record and the consecutive rows that read it.
struct BlobRecord {
    std::vector<uint64_t> elements;
    uint32_t rows = 1;
};

struct BlobFrame {
    uint8_t flags = 0;
    uint8_t version = 0;
    int32_t format = 0;
    int64_t source_size = 0;
    std::vector<uint8_t> ops;
    std::vector<int64_t> args;
};

struct BlobSpec {
    uint32_t elem_bits = 8;
    std::vector<BlobRecord> records;
    std::vector<BlobFrame> frames;  // newest first
    bool big_endian = false;
    // 0: version 1 when it can hold the blob, else 2; 1 or 2 forces it.
    unsigned version = 0;
    // The data as stored (an encoded payload) in place of the records'
    // elements, and its bit count (default: all of its bytes).
    std::optional<std::vector<uint8_t>> data;
    std::optional<uint64_t> data_bits;
};

std::vector<uint8_t> BlobEnvelopeBytes(const BlobSpec &spec);
// The plain page map of the records.
std::vector<uint8_t> BlobPageMapBytes(const std::vector<BlobRecord> &records);
// The serialized header chain.
std::vector<uint8_t> BlobHeaderChainBytes(const std::vector<BlobFrame> &frames);
// The records' elements packed one after another.
std::vector<uint8_t> BlobPackElements(const std::vector<BlobRecord> &records, uint32_t elem_bits,
                                      uint64_t *bits);

// Varints of the stored formats: most significant 7-bit group first, bit 7
// set on every byte but the last; the signed form keeps a sign in bit 6 of
// the first byte.
void PutVarUInt(std::vector<uint8_t> *out, uint64_t v);
void PutVarInt(std::vector<uint8_t> *out, int64_t v);

}  // namespace zav_testing
