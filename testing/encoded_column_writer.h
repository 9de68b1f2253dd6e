// Writes column blobs in the stored form of the physical encodings, for the
// tests: the blob envelope with the header frame each decoder reads (its
// version, ops and args, and the decoded size) and the encoded payload, the
// deflate streams made with zlib directly. Nothing here shares code with the
// transforms, so an encoder and a decoder cannot agree on one mistake.
//
// A row is its decoded elements of elem_bits each; elements of whole bytes
// are laid out in this machine's order, smaller ones packed from the most
// significant bit of each byte.
#pragma once

#include <cstdint>
#include <vector>

namespace zav_testing {

using EncodedRows = std::vector<std::vector<uint64_t>>;

// Where an encoder's output would not fit in the room of its input (or it
// gives nothing, as izip for a blob of one value), the blob holds the input
// as it is and its frame has flag 1, as a writer stores it.

// A raw deflate stream (no zlib wrapper) of bytes.
std::vector<uint8_t> RawDeflate(const std::vector<uint8_t> &bytes, int level = 9);

// The decoded image of the rows: what each decoder must give back.
std::vector<uint8_t> DecodedImage(const EncodedRows &rows, uint32_t elem_bits, uint64_t *bits);

// "zip_encoding": one raw deflate stream of the image; header version 1, or
// 2 with the count of bits used in the last byte when the image does not
// end on a byte.
std::vector<uint8_t> ZipEncodedBlob(const EncodedRows &rows, uint32_t elem_bits);

// "izip_encoding": the elements less their minimum, split into byte planes
// (least significant first); each plane that is not all zero is one raw
// deflate stream. Header version 1, op: the mask of planes stored, arg: the
// minimum (sign-extended when is_signed). elem_bits is 8, 16, 32 or 64.
std::vector<uint8_t> IzipEncodedBlob(const EncodedRows &rows, uint32_t elem_bits, bool is_signed);

// "bool_encoding": the values (0 or 1) packed one bit each, zipped.
std::vector<uint8_t> BoolEncodedBlob(const EncodedRows &rows);

}  // namespace zav_testing
