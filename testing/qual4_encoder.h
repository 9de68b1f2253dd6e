// A test-side encoder of the four-quality code and of the stored blobs of the
// qual4 physical encoding (the code, its header frame with op bytes a + 40
// and b + 40, then raw deflate with its own frame), for fixtures. It shares
// no code with the decoder.
#pragma once

#include <cstdint>
#include <vector>

#include "testing/blob_writer.h"

namespace zav_testing {

// Appends the code of n groups (four bytes each: q0 q1 q2 q3) with the
// parameters a and b, each group in its shortest form. False for a group no
// form holds (q0 outside -40..40 with no one-byte or two-byte form).
bool Qual4EncodeGroups(const uint8_t *groups, uint64_t n, int8_t a, int8_t b,
                       std::vector<uint8_t> *code);

// The stored payload of n groups and its frames, newest first: the deflate
// frame (version 1, source size = the code's bytes) and the qual4 frame
// (version 1, source size = 4 n, ops a + 40, b + 40). False when a group
// cannot be coded or deflate fails.
struct Qual4EncodedBlob {
    std::vector<uint8_t> data;      // raw deflate stream of the code
    std::vector<uint8_t> code;      // the code itself
    std::vector<BlobFrame> frames;  // newest first
};
bool Qual4EncodeBlob(const uint8_t *groups, uint64_t n, int8_t a, int8_t b, Qual4EncodedBlob *out);

}  // namespace zav_testing
