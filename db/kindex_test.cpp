/*
 * Checks text and u64 indexes by building file images in memory, opening them and comparing
 * lookups with answers worked out apart from the index code. Most text cases go from a
 * TextIndexSpec through the writer to bytes, from there through Image to an open index, and then
 * through CheckAgainstReference, which asks the same spec for the expected rows and counts. Two
 * files are spelled out byte by byte, so the layout is also checked without the writer. The fault
 * cases damage or cut such bytes and expect an exact result code, either at opening or at the
 * first lookup.
 */
#include "db/kindex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db_test_util.h"
#include "db/kindex_records.h"
#include "testing/index_writer.h"
#include "testing/metadata_writer.h"
#include "testsupport/stored_bytes.h"

using zav_testing::IndexForm;
using zav_testing::IndexKey;
using zav_testing::PackFieldsMSB;
using zav_testing::TextIndexBytes;
using zav_testing::TextIndexFile;
using zav_testing::TextIndexSpec;
using zav_testing::U64Entry;
using zav_testing::U64IndexBytes;

namespace {

// Expected at opening for files cut short and for counts or id arrays that do not fit the row
// range; kIndexCorrupt is expected where bit widths or packed spans are wrong.
constexpr RC kTrieCorrupt = RC(rcDB, rcIndex, rcConstructing, rcTrie, rcCorrupt);
constexpr RC kIndexCorrupt = RC(rcDB, rcIndex, rcConstructing, rcIndex, rcCorrupt);
// A row that no key covers and a row outside the index's range give this same code.
constexpr RC kProjectNone = RC(rcDB, rcIndex, rcProjecting, rcId, rcNotFound);

// An index over bytes it keeps.
class Image {
public:
    // The index gets the address of the member, not of the parameter, which has been moved from by
    // then. A failed opening is kept in rc_ rather than reported here, so the fault cases can
    // compare it.
    explicit Image(std::string bytes) : bytes_(std::move(bytes)) {
        rc_ = KIndexMakeImage(&idx_, bytes_.data(), bytes_.size(), "idx/test");
    }
    // Runs before the members are destroyed, so bytes_ is still there while the index is released.
    // KIndexMakeImage needs its bytes to outlive the index.
    ~Image() { KIndexRelease(idx_); }
    RC rc() const { return rc_; }
    const KIndex *idx() const { return idx_; }

private:
    std::string bytes_;
    KIndex *idx_ = nullptr;
    RC rc_ = 0;
};

// Keys k0, k1... at the given first ids and spans.
std::vector<IndexKey> Keys(const std::vector<std::pair<int64_t, uint64_t>> &at) {
    std::vector<IndexKey> keys;
    // The number in the name is the position in the list: {{5, 3}, {8, 1}} gives "key0" at row 5
    // with span 3 and "key1" at row 8 with span 1.
    for (size_t i = 0; i < at.size(); ++i)
        keys.push_back({"key" + std::to_string(i), at[i].first, at[i].second});
    return keys;
}

// One lookup's answer, used both for what the index returned and for what the reference expects.
// The other fields count only when rc is 0.
struct Found {
    RC rc;
    int64_t start;
    uint64_t count;
    std::string key;
};

Found Project(const KIndex *idx, int64_t row) {
    char key[64];
    // A start of -1 is below the rows the specs use, so a call that returns 0 without setting it
    // fails the comparison.
    Found f{0, -1, 99, ""};
    size_t size = 0;
    f.rc = KIndexProjectText(idx, row, &f.start, &f.count, key, sizeof key, &size);
    if (f.rc == 0) {
        f.key = key;
        // The reported size includes the closing NUL: "key0" must give 5.
        EXPECT_EQ(size, f.key.size() + 1);
    }
    return f;
}

// The key is filled in from the request, since a find returns only rows. The key comparison in
// ExpectSame therefore tells something only for projections.
Found FindText(const KIndex *idx, const std::string &key) {
    Found f{0, -1, 99, key};
    f.rc = KIndexFindText(idx, key.c_str(), &f.start, &f.count, nullptr, nullptr);
    return f;
}

// What a lookup must answer, computed from the keys alone.
struct Reference {
    // Held by reference, so the spec has to outlive this object.
    const TextIndexSpec &spec;
    // For sparse indexes this bounds the last key. Dense rows stay bounded by spec.last.
    int64_t last;  // possibly raised

    // The key covering a row (dense: its own rows only; sparse: up to the next key).
    int Covering(int64_t row) const {
        // With sparse keys at 1, 9, 40, 300 and 301, row 20 belongs to the key at 9, because its
        // stored span of 1 is ignored and it reaches up to 40. In a dense index a key at 5 with
        // span 2 covers rows 5 and 6 only, so row 7 gives -1 if the next key starts at 8.
        for (size_t i = 0; i < spec.keys.size(); ++i) {
            const auto &k = spec.keys[i];
            int64_t end = spec.form == IndexForm::kSparse
                              ? (i + 1 < spec.keys.size() ? spec.keys[i + 1].id : last + 1)
                              : k.id + static_cast<int64_t>(k.span);
            if (row >= k.id && row < end) return static_cast<int>(i);
        }
        return -1;
    }
    Found Project(int64_t row) const {
        if (row < spec.first || row > last) return {kProjectNone, 0, 0, ""};
        // Raising the last id adds no entries to a dense index, so rows after the stored range
        // have no key even when they are within the raised limit.
        if (spec.form == IndexForm::kDense && row > spec.last) return {kProjectNone, 0, 0, ""};
        int i = Covering(row);
        if (i < 0) return {kProjectNone, 0, 0, ""};
        const auto &k = spec.keys[i];
        if (spec.form == IndexForm::kSparse) {
            // The last key has no successor and runs through last itself, hence last + 1 as its
            // exclusive end.
            int64_t end =
                i + 1 < static_cast<int>(spec.keys.size()) ? spec.keys[i + 1].id : last + 1;
            return {0, k.id, static_cast<uint64_t>(end - k.id), k.key};
        }
        // A dense projection starts at the row asked for, not at the key's first row, and counts
        // what is left of the span. For a key at 10 with span 2, row 11 gives start 11 and count
        // 1.
        return {0, row, static_cast<uint64_t>(k.id + static_cast<int64_t>(k.span) - row), k.key};
    }
    // The answer for a key found by name, which begins at its first row in each form; the forms
    // differ in where the count comes from.
    Found Find(size_t i) const {
        const auto &k = spec.keys[i];
        // The count is the distance to the next key, not the span in the spec: a key at 9 followed
        // by one at 40 counts 31 rows.
        if (spec.form == IndexForm::kSparse) {
            int64_t end = i + 1 < spec.keys.size() ? spec.keys[i + 1].id : last + 1;
            return {0, k.id, static_cast<uint64_t>(end - k.id), k.key};
        }
        // Without a projection the count can come only from the value stored with the key. If
        // either width is 0 the expected count is 1, so a key of span 3 written with 6 id bits and
        // 0 span bits is found with count 1.
        if (spec.form == IndexForm::kNone)
            return {0, k.id, spec.id_bits > 0 && spec.span_bits > 0 ? k.span : 1, k.key};
        // Dense indexes give the full span even in version 1 specs, whose bit widths are both 0.
        return {0, k.id, k.span, k.key};
    }
};

void ExpectSame(const Found &got, const Found &want, const std::string &what) {
    EXPECT_RC(got.rc, want.rc) << what;
    // The reference fills start and count with zeros for a failure, and these are not a promise
    // about what a failed call leaves in its outputs.
    if (want.rc != 0) return;
    EXPECT_EQ(got.start, want.start) << what;
    EXPECT_EQ(got.count, want.count) << what;
    EXPECT_EQ(got.key, want.key) << what;
}

// Looks up each key by name, then an absent one, then sweeps the rows. The last id is passed apart
// from the spec so that an index whose limit was raised after opening can be checked against the
// spec it was written from.
void CheckAgainstReference(const TextIndexSpec &spec, const KIndex *idx, int64_t last,
                           const std::string &what) {
    Reference ref{spec, last};
    for (size_t i = 0; i < spec.keys.size(); ++i)
        ExpectSame(FindText(idx, spec.keys[i].key), ref.Find(i),
                   what + " find " + spec.keys[i].key);
    EXPECT_RC(RC(rcDB, rcIndex, rcSelecting, rcString, rcNotFound), FindText(idx, "absent").rc)
        << what;
    KIndexType type = kdbIndexText;
    KIndexGetType(idx, &type);
    // A plain index refuses projection with rcIncorrect, which is distinct from the rcNotFound of
    // a row without a key. There are no rows to sweep, so the check ends here.
    if (spec.form == IndexForm::kNone) {
        EXPECT_EQ(type, kdbIndexText) << what;
        EXPECT_RC(RC(rcDB, rcIndex, rcProjecting, rcIndex, rcIncorrect),
                  Project(idx, spec.first).rc)
            << what;
        return;
    }
    EXPECT_EQ(type, kdbIndexText | kdbIndexProjection) << what;
    // Starts two rows before the range and ends two after it, so both limits are crossed and the
    // gaps between keys are visited too.
    for (int64_t row = spec.first - 2; row <= last + 2; ++row)
        ExpectSame(Project(idx, row), ref.Project(row), what + " row " + std::to_string(row));
}

// The spec initialisers below give, in order, version, first row, last row, id bits, span bits,
// form and keys.
struct TextCase {
    const char *what;
    TextIndexSpec spec;
};

TEST(TextIndex, EveryVersionAndFormAgainstAReference) {
    // Dense needs last - first < 2N: 12 rows for 6 keys, with rows between them.
    auto dense_keys = Keys({{5, 3}, {8, 1}, {10, 2}, {12, 1}, {13, 2}, {15, 2}});
    // Rows 7, 9 and 13 lie between keys and must project to nothing, as must row 16 where the
    // range reaches that far.
    auto gap_keys = Keys({{5, 2}, {8, 1}, {10, 2}, {12, 1}, {14, 1}, {15, 1}});
    // Rows 1 to 320 with five keys: 319 is not below 2 x 5, so these are read as sparse.
    auto sparse_keys = Keys({{1, 2}, {9, 1}, {40, 3}, {300, 1}, {301, 5}});
    std::vector<TextCase> cases = {
        {"v3 dense", {3, 5, 16, 8, 8, IndexForm::kDense, dense_keys}},
        {"v3 dense with gaps", {3, 5, 16, 8, 8, IndexForm::kDense, gap_keys}},
        {"v3 sparse", {3, 1, 320, 12, 12, IndexForm::kSparse, sparse_keys}},
        {"v3 sparse wide spans", {3, 1, 320, 20, 33, IndexForm::kSparse, sparse_keys}},
        {"v3 plain", {3, 5, 16, 8, 8, IndexForm::kNone, dense_keys}},
        {"v3 plain no span bits", {3, 5, 16, 6, 0, IndexForm::kNone, dense_keys}},
        {"v3 plain id values", {3, 5, 16, 0, 0, IndexForm::kNone, dense_keys}},
        {"v2 dense", {2, 5, 16, 7, 9, IndexForm::kDense, dense_keys}},
        {"v2 sparse", {2, 1, 320, 9, 9, IndexForm::kSparse, sparse_keys}},
        {"v2 plain", {2, 5, 16, 8, 8, IndexForm::kNone, dense_keys}},
        {"v1 dense", {1, 5, 15, 0, 0, IndexForm::kDense, gap_keys}},
        // last - first = 5 < 2N = 6, still dense though the rows number 2N.
        // Only the count after the trie: a projection of no rows.
        {"v3 dense without rows", {3, 1, 0, 8, 8, IndexForm::kDense, {}}},
        {"v1 dense of 2N rows", {1, 1, 6, 0, 0, IndexForm::kDense, Keys({{1, 2}, {3, 2}, {5, 2}})}},
        {"v1 plain", {1, 5, 16, 0, 0, IndexForm::kNone, dense_keys}},
    };
    for (const auto &c : cases) {
        Image img(TextIndexBytes(c.spec).bytes);
        // A case that does not open ends the whole test, because the checks after it need an
        // index.
        ASSERT_RC(0, img.rc()) << c.what;
        uint32_t version = 0;
        EXPECT_RC(0, KIndexVersion(img.idx(), &version));
        // The index reports version 3 whichever file version it was opened from.
        EXPECT_EQ(version, 3u) << c.what;
        CheckAgainstReference(c.spec, img.idx(), c.spec.last, c.what);
    }
}

TEST(TextIndex, Version1SparseRowsAreConverted) {
    // Rows 100..399 with four keys: 300 rows against 2 x 4 values, so sparse.
    TextIndexSpec spec{
        1, 100, 399, 0, 0, IndexForm::kDense, Keys({{100, 1}, {150, 1}, {151, 1}, {390, 1}})};
    // The bytes hold one id per row, which is why the spec says kDense although the opened index
    // is sparse.
    Image img(TextIndexBytes(spec).bytes);
    ASSERT_RC(0, img.rc());
    // The largest start kept is 390 - 100 = 290, which no longer fits 8 bits.
    EXPECT_EQ(img.idx()->u.txt.kind, 2);  // starts up to 299 need 16 bits
    TextIndexSpec as_sparse = spec;
    // The same keys are now judged by the sparse rule. Row 200 must give start 151 and count 390 -
    // 151 = 239, and the last key covers rows 390 to 399.
    as_sparse.form = IndexForm::kSparse;
    CheckAgainstReference(as_sparse, img.idx(), spec.last, "v1 converted");
}

TEST(TextIndex, Version1PlainRangeFromTheTrie) {
    // The header's last row 0 is below its first row 1, so it gives no range. The ids are out of
    // order here, so the smallest and the largest have to be searched for, not taken from the
    // first and last key.
    TextIndexSpec spec{1, 1, 0, 0, 0, IndexForm::kNone, Keys({{42, 1}, {7, 1}, {99, 1}})};
    Image img(TextIndexBytes(spec).bytes);
    ASSERT_RC(0, img.rc());
    EXPECT_EQ(img.idx()->u.txt.first, 7);
    EXPECT_EQ(img.idx()->u.txt.last, 99);
}

// Spells out a whole file without the index writer, so a mistake shared by writer and reader would
// still show. The number before a colon in the comments is the offset in the file.
TEST(TextIndex, HandBuiltVersion3DenseFile) {
    std::string f = StoredBytes(0x05031988, 4) + StoredBytes(3, 4);  // KDBHeader, version 3
    // The length is passed explicitly because a string made from a plain literal would stop at the
    // first NUL.
    f += std::string("\x00", 1) + std::string(7, '\0');              // 8: type 0 (text)
    f += StoredBytes(10, 8) + StoredBytes(11, 8);                    // 16: first 10, 24: last 11
    f +=
        StoredBytes(8, 2) + StoredBytes(8, 2) + std::string(4, '\0');  // 32: id bits, 34: span bits
    // 40: trie image of the one key "ab": N = 1 node, V = 1 value, A = 24
    // bytes of node area, flags 2 (suffixes kept, parent ids), C = 0 characters.
    f += StoredBytes(1, 4) + StoredBytes(1, 4) + StoredBytes(24, 4) + StoredBytes(2, 2) +
         StoredBytes(0, 2);
    f += std::string("\x00\x00\x00\x00", 4);  // id table: node 1 at 0, padded to 4
    // Node 1: character 0, depth 0, 1 value going on, no entries; parent id 0;
    // pad to 4 whose first byte 1 says a value image follows.
    f += std::string(
        "\x00\x00\x01\x00"
        "\x00"
        "\x01\x00\x00",
        8);
    // Value image: N = 1, D = 5, offset 0; suffix "ab", NUL, then id 0 and span 2
    // in 8 bits each; zero bytes to a multiple of 4.
    f += StoredBytes(1, 4) + StoredBytes(5, 4) +
         std::string(
             "\x00"
             "ab\x00"
             "\x00\x02"
             "\x00\x00",
             8);
    // 84: N = 1, then the dense ids of rows 10 and 11: value id 1 << 8 | 1.
    f += StoredBytes(1, 4) + StoredBytes(257, 4) + StoredBytes(257, 4);
    // The trie takes 16 header bytes, 4 for the id table and 24 of node area, from 40 to 84; the
    // count and two ids add 12. A slip in a literal's length stops the test here, before it can
    // look like a reader fault.
    ASSERT_EQ(f.size(), 96u);

    Image img(f);
    ASSERT_RC(0, img.rc());
    Found found = FindText(img.idx(), "ab");
    EXPECT_RC(0, found.rc);
    // The stored id 0 is relative to the first row 10, so the start is 10 + 0, and the stored span
    // gives the count 2.
    EXPECT_EQ(found.start, 10);
    EXPECT_EQ(found.count, 2u);
    Found row = Project(img.idx(), 11);
    EXPECT_RC(0, row.rc);
    EXPECT_EQ(row.key, "ab");
    // Row 11 is the second of the key's two rows, so it is its own start and one row is left.
    EXPECT_EQ(row.start, 11);
    EXPECT_EQ(row.count, 1u);
    EXPECT_RC(kProjectNone, Project(img.idx(), 12).rc);
}

// A u64 file has no row range or bit widths, so its tree follows the type field directly at offset
// 16.
TEST(U64Index, HandBuiltFile) {
    std::string f = StoredBytes(0x05031988, 4) + StoredBytes(3, 4) + std::string("\x01", 1) +
                    std::string(7, '\0');
    // 16: tree image of two 32-byte entries, 1-byte offsets 0 and 32.
    f += StoredBytes(2, 4) + StoredBytes(64, 4) + std::string("\x00\x20", 2);
    f += StoredBytes(100, 8) + StoredBytes(10, 8) + StoredBytes(1, 8) +
         StoredBytes(4, 8);  // keys 100..109: rows 1..4
    f += StoredBytes(200, 8) + StoredBytes(5, 8) + StoredBytes(5, 8) +
         StoredBytes(2, 8);  // keys 200..204: rows 5..6
    Image img(f);
    ASSERT_RC(0, img.rc());
    uint64_t k = 0, r = 0, q = 0;
    int64_t id = 0;
    // 204 is the last key of the second entry, as 204 - 200 = 4 is below the range 5. Key 110 is
    // just outside the first entry, as 110 - 100 = 10 is not below 10.
    EXPECT_RC(0, KIndexFindU64(img.idx(), 204, &k, &r, &id, &q));
    EXPECT_EQ(k, 200u);
    EXPECT_EQ(r, 5u);
    EXPECT_EQ(id, 5);
    EXPECT_EQ(q, 2u);
    EXPECT_RC(RC(rcDB, rcIndex, rcSelecting, rcId, rcNotFound),
              KIndexFindU64(img.idx(), 110, &k, &r, &id, &q));
}

TEST(TextIndex, SetMaxRowIdRaisesOnlyWhatIsStored) {
    // Dense: the stored array ends at 16; rows after it have no entry.
    TextIndexSpec dense{3, 5, 9, 8, 8, IndexForm::kDense, Keys({{5, 2}, {7, 1}, {8, 1}})};
    Image d(TextIndexBytes(dense).bytes);
    ASSERT_RC(0, d.rc());
    EXPECT_RC(0, KIndexSetMaxRowId(d.idx(), 1000000));
    EXPECT_RC(0, KIndexSetMaxRowId(d.idx(), 3));  // never lowered
    EXPECT_EQ(d.idx()->u.txt.last, 1000000);
    // The index itself now ends at 1000000. The 40 only limits the sweep, which sees rows 10 to 42
    // answer that there is no key.
    CheckAgainstReference(dense, d.idx(), 40, "dense raised");
    EXPECT_RC(kProjectNone, Project(d.idx(), 999999).rc);

    // Sparse: the last entry reaches the new last id.
    TextIndexSpec sparse{3, 1, 20, 8, 8, IndexForm::kSparse, Keys({{1, 1}, {9, 1}, {12, 1}})};
    Image s(TextIndexBytes(sparse).bytes);
    ASSERT_RC(0, s.rc());
    // Checked before the raise, so the answers below are known to come from the new limit.
    EXPECT_RC(kProjectNone, Project(s.idx(), 21).rc);
    KIndexSetMaxRowId(s.idx(), 30);
    CheckAgainstReference(sparse, s.idx(), 30, "sparse raised");
    Found f = Project(s.idx(), 30);
    EXPECT_EQ(f.start, 12);
    // The last key starts at 12 and now reaches row 30: 30 + 1 - 12 = 19.
    EXPECT_EQ(f.count, 19u);
}

TEST(TextIndex, PackedValueOfIdAndSpan) {
    TextIndexSpec spec{3, 100, 200, 8, 8, IndexForm::kNone, Keys({{105, 3}})};
    Image img(TextIndexBytes(spec).bytes);
    ASSERT_RC(0, img.rc());
    Found f = FindText(img.idx(), "key0");
    EXPECT_RC(0, f.rc);
    // The value holds the id relative to the first row: 105 - 100 = 5 is stored, and the lookup
    // adds 100 again.
    EXPECT_EQ(f.start, 105);
    EXPECT_EQ(f.count, 3u);
    // The value is the two fields MSB first: 0x05 0x03.
    EXPECT_EQ(PackFieldsMSB({{5, 8}, {3, 8}}), std::string("\x05\x03", 2));
    // Fields need not end on byte borders: 001, 010 and 011 join to 001010011, and seven zero bits
    // fill the second byte, giving 0x29 0x80.
    EXPECT_EQ(PackFieldsMSB({{1, 3}, {2, 3}, {3, 3}}), std::string("\x29\x80", 2));
}

TEST(TextIndex, LookupArguments) {
    TextIndexSpec spec{3, 5, 9, 8, 8, IndexForm::kDense, Keys({{5, 3}, {8, 1}, {9, 1}})};
    Image img(TextIndexBytes(spec).bytes);
    ASSERT_RC(0, img.rc());
    const KIndex *idx = img.idx();
    int64_t start = 0;
    uint64_t count = 0;
    // The start is a required output, while the count may be left out, as the "key2" call further
    // down shows.
    EXPECT_RC(RC(rcDB, rcIndex, rcSelecting, rcParam, rcNull),
              KIndexFindText(idx, "key0", nullptr, &count, nullptr, nullptr));
    EXPECT_RC(RC(rcDB, rcIndex, rcSelecting, rcSelf, rcNull),
              KIndexFindText(nullptr, "key0", &start, &count, nullptr, nullptr));
    EXPECT_RC(RC(rcDB, rcIndex, rcSelecting, rcString, rcNull),
              KIndexFindText(idx, nullptr, &start, &count, nullptr, nullptr));
    // An empty key is refused as an argument, with a code other than the one for a key that is
    // absent.
    EXPECT_RC(RC(rcDB, rcIndex, rcSelecting, rcString, rcEmpty),
              KIndexFindText(idx, "", &start, &count, nullptr, nullptr));
    EXPECT_RC(0, KIndexFindText(idx, "key2", &start, nullptr, nullptr, nullptr));
    EXPECT_EQ(start, 9);
    EXPECT_RC(RC(rcDB, rcIndex, rcSelecting, rcFunction, rcNull),
              KIndexFindAllText(idx, "key2", nullptr, nullptr));
    // The callback is a plain function pointer, so its lambda cannot capture; the vector travels
    // through the data pointer.
    std::vector<std::pair<int64_t, uint64_t>> seen;
    EXPECT_RC(0, KIndexFindAllText(
                     idx, "key2",
                     [](int64_t s, uint64_t c, void *d) -> RC {
                         static_cast<decltype(seen) *>(d)->emplace_back(s, c);
                         return 0;
                     },
                     &seen));
    EXPECT_EQ(seen, (std::vector<std::pair<int64_t, uint64_t>>{{9, 1}}));

    // A key buffer of the key's length is one byte short.
    char key[5];
    size_t size = 0;
    // "key0" needs 5 bytes with its NUL. The size is reported even though the call fails, so a
    // caller can learn how large a buffer to bring.
    EXPECT_RC(RC(rcDB, rcIndex, rcProjecting, rcBuffer, rcInsufficient),
              KIndexProjectText(idx, 6, &start, &count, key, 4, &size));
    EXPECT_EQ(size, 5u);
    EXPECT_RC(0, KIndexProjectText(idx, 6, &start, &count, key, 5, &size));
    EXPECT_STREQ(key, "key0");
    EXPECT_RC(RC(rcDB, rcIndex, rcProjecting, rcBuffer, rcNull),
              KIndexProjectText(idx, 6, &start, &count, nullptr, 5, &size));
    // A null buffer is refused even with size 0, so asking for the size takes a real pointer.
    EXPECT_RC(RC(rcDB, rcIndex, rcProjecting, rcBuffer, rcNull),
              KIndexProjectText(idx, 6, &start, &count, nullptr, 0, &size));
    EXPECT_RC(RC(rcDB, rcIndex, rcProjecting, rcSelf, rcNull),
              KIndexProjectText(nullptr, 6, &start, &count, key, 5, &size));
    std::string projected;
    EXPECT_RC(0, KIndexProjectAllText(
                     idx, 9,
                     [](int64_t, uint64_t, const char *k, void *d) -> RC {
                         *static_cast<std::string *>(d) = k;
                         return 0;
                     },
                     &projected));
    EXPECT_EQ(projected, "key2");

    uint64_t k = 1, r = 1, q = 1;
    int64_t id = 1;
    // A u64 lookup on a text index fails by kind before there is a question of the key being
    // found. The u64 tests make the opposite check.
    EXPECT_RC(RC(rcDB, rcIndex, rcSelecting, rcNoObj, rcUnknown),
              KIndexFindU64(idx, 1, &k, &r, &id, &q));
}

// ---- stored-form faults

struct FaultCase {
    // The bytes are a whole file, and rc is the exact code that opening it must return.
    const char *what;
    std::string bytes;
    RC rc;
};

// Version 3 text header fields and a trie of one key, then tail.
std::string V3(int64_t first, int64_t last, unsigned id_bits, unsigned span_bits,
               const std::string &tail, unsigned keys = 1) {
    std::vector<std::pair<int64_t, uint64_t>> at;
    for (unsigned i = 0; i < keys; ++i) at.emplace_back(first + i, 1);
    // Written as kNone, the bytes end with the trie, so tail is read as the projection: a count,
    // the ids and, for a sparse index, the packed spans. The keys take one row each from first on.
    TextIndexSpec spec{3, first, last, id_bits, span_bits, IndexForm::kNone, Keys(at)};
    return TextIndexBytes(spec).bytes + tail;
}

TEST(TextIndex, CorruptFilesAreRefused) {
    // KDBHeaderValidate gives this code when there are fewer bytes than a header needs.
    const RC header_corrupt = RC(rcDB, rcHeader, rcValidating, rcData, rcCorrupt);
    std::string four_ids =
        StoredBytes(1, 4) + StoredBytes(2, 4) + StoredBytes(3, 4) + StoredBytes(4, 4);
    // Each projection case breaks one rule. Rows 1 to 4 with two keys are dense and need four ids,
    // but three are given. A sparse index of N keys needs N - 1 spans: two keys at 16 span bits
    // need two bytes, not one. A span of 1000 from row 1 puts the next key at 1001, past the last
    // row 1000. Spans of 2^64 - 1 and 2 add up to 1 in 64 bits, which would look like a valid
    // start if the sum were not checked.
    std::vector<FaultCase> cases = {
        {"empty", "", header_corrupt},
        {"other order", StoredBytes(0x88190305, 4) + StoredBytes(3, 4),
         RC(rcDB, rcHeader, rcValidating, rcByteOrder, rcIncorrect)},
        {"version 4", StoredBytes(0x05031988, 4) + StoredBytes(4, 4),
         RC(rcDB, rcHeader, rcValidating, rcHeader, rcBadVersion)},
        {"type 2",
         StoredBytes(0x05031988, 4) + StoredBytes(3, 4) + std::string("\x02", 1) +
             std::string(40, '\0'),
         RC(rcDB, rcIndex, rcConstructing, rcIndex, rcUnrecognized)},
        {"v3 short", V3(1, 1, 8, 8, "").substr(0, 39), kTrieCorrupt},
        {"v2 short", StoredBytes(0x05031988, 4) + StoredBytes(2, 4) + std::string(20, '\0'),
         kTrieCorrupt},
        {"id bits over 64", V3(1, 1, 40, 25, ""), kIndexCorrupt},
        {"three bytes for N", V3(1, 1, 8, 8, std::string(3, '\0')), kTrieCorrupt},
        {"last below first", V3(10, 1, 8, 8, StoredBytes(1, 4) + StoredBytes(1, 4)), kTrieCorrupt},
        {"dense one short",
         V3(1, 4, 8, 8,
            StoredBytes(2, 4) + StoredBytes(1, 4) + StoredBytes(1, 4) + StoredBytes(1, 4), 2),
         kTrieCorrupt},
        {"dense one long",
         V3(1, 2, 8, 8,
            StoredBytes(1, 4) + StoredBytes(1, 4) + StoredBytes(1, 4) + StoredBytes(1, 4)),
         kTrieCorrupt},
        {"dense count wraps",
         V3(0, INT64_MAX, 8, 8, StoredBytes(0x80000000u, 4) + StoredBytes(1, 4)), kTrieCorrupt},
        {"sparse N of 0", V3(1, 1000, 8, 8, StoredBytes(0, 4) + StoredBytes(1, 4)), kTrieCorrupt},
        {"sparse spans missing",
         V3(1, 1000, 8, 8, StoredBytes(2, 4) + StoredBytes(1, 4) + StoredBytes(2, 4) + "", 2),
         kTrieCorrupt},
        {"sparse spans short",
         V3(1, 1000, 8, 16, StoredBytes(2, 4) + StoredBytes(1, 4) + StoredBytes(2, 4) + "\x01", 2),
         kIndexCorrupt},
        {"sparse without span bits",
         V3(1, 1000, 8, 0, StoredBytes(2, 4) + StoredBytes(1, 4) + StoredBytes(2, 4) + "\x01", 2),
         kIndexCorrupt},
        {"sparse spans past the last row",
         V3(1, 1000, 8, 16,
            StoredBytes(2, 4) + StoredBytes(1, 4) + StoredBytes(2, 4) + PackFieldsMSB({{1000, 16}}),
            2),
         kIndexCorrupt},
        {"sparse starts wrap",
         V3(1, 1000, 8, 64,
            StoredBytes(3, 4) + StoredBytes(1, 4) + StoredBytes(2, 4) + StoredBytes(3, 4) +
                PackFieldsMSB({{~UINT64_C(0), 64}, {2, 64}}),
            3),
         kIndexCorrupt},
        {"1-10 N 4 without spans", V3(1, 10, 8, 8, StoredBytes(4, 4) + four_ids, 4), kTrieCorrupt},
        {"v1 tail not words",
         TextIndexBytes({1, 5, 16, 0, 0, IndexForm::kNone, Keys({{5, 1}})}).bytes + "\x01\x02",
         kTrieCorrupt},
    };
    for (const auto &c : cases) {
        Image img(c.bytes);
        EXPECT_RC(c.rc, img.rc()) << c.what;
    }
    // With the three packed spans (3, 3, 3 in 8 bits) the same index opens.
    Image ok(
        V3(1, 10, 8, 8, StoredBytes(4, 4) + four_ids + PackFieldsMSB({{3, 8}, {3, 8}, {3, 8}}), 4));
    // Rows 1 to 10 with four keys are sparse, as 9 is not below 8. Three spans of 3 put the keys
    // at rows 1, 4, 7 and 10, so the last start falls exactly on the last row and is still
    // accepted.
    ASSERT_RC(0, ok.rc());
    KIndexType type = kdbIndexText;
    KIndexGetType(ok.idx(), &type);
    EXPECT_EQ(type, kdbIndexText | kdbIndexProjection);
}

TEST(TextIndex, ValueShorterThanItsFieldsIsCorrupt) {
    // Id bits 8 and span bits 8 promise two bytes per value; the values here
    // are u32 row ids written for id bits 0, then the header is patched.
    TextIndexSpec spec{3, 1, 10, 0, 0, IndexForm::kNone, Keys({{1, 1}})};
    std::string bytes = TextIndexBytes(spec).bytes;
    // Offsets 32 and 34 are the id and span widths of the version 3 header. Together they now ask
    // for 40 bits, or 5 bytes, while the stored value has 4.
    bytes.replace(32, 2, StoredBytes(20, 2));
    bytes.replace(34, 2, StoredBytes(20, 2));
    Image img(bytes);
    // Opening does not look at the values, so the file opens and the fault shows only when the key
    // is looked up.
    ASSERT_RC(0, img.rc());
    EXPECT_RC(RC(rcDB, rcIndex, rcSelecting, rcIndex, rcCorrupt), FindText(img.idx(), "key0").rc);
    // 32 of the 40 bits are there; 64 + 0 bits would need 8.
    bytes.replace(32, 2, StoredBytes(64, 2));
    bytes.replace(34, 2, StoredBytes(0, 2));
    Image wide(bytes);
    ASSERT_RC(0, wide.rc());
    EXPECT_RC(RC(rcDB, rcIndex, rcSelecting, rcIndex, rcCorrupt), FindText(wide.idx(), "key0").rc);
}

// ---- u64

TEST(U64Index, FindsTheEntryHoldingTheKey) {
    const uint64_t top = ~UINT64_C(0);
    // The range at 150 runs to 249 and so overlaps the one at 200, and the third range ends
    // exactly at the largest 64-bit key. The entries are not in key order, which makes image order
    // visible in the answers.
    std::vector<U64Entry> entries = {
        {100, 10, 1, 4}, {200, 5, 5, 2}, {top - 9, 10, 7, 1}, {150, 100, 9, 3}};
    Image img(U64IndexBytes(entries));
    ASSERT_RC(0, img.rc());
    uint32_t version = 0;
    KIndexVersion(img.idx(), &version);
    EXPECT_EQ(version, 3u);
    KIndexType type = kdbIndexText;
    KIndexGetType(img.idx(), &type);
    EXPECT_EQ(type, kdbIndexU64);
    // The keys lie on and beside the borders of the ranges: 109 is inside and 110 outside the
    // first, and 205 has left the range at 200 but is still held by the one at 150.
    for (uint64_t key : {uint64_t(0), uint64_t(99), uint64_t(100), uint64_t(109), uint64_t(110),
                         uint64_t(160), uint64_t(204), uint64_t(205), top - 10, top - 9, top}) {
        // The reference: the first entry in image order holding the key.
        const U64Entry *want = nullptr;
        // Compares the distance from the entry's key, because key + range would wrap to 0 for the
        // entry that ends at the largest key.
        for (const auto &e : entries)
            if (key >= e.key && key - e.key < e.range) {
                want = &e;
                break;
            }
        uint64_t k = 1, r = 1, q = 1;
        int64_t id = 1;
        RC rc = KIndexFindU64(img.idx(), key, &k, &r, &id, &q);
        if (want == nullptr) {
            EXPECT_RC(RC(rcDB, rcIndex, rcSelecting, rcId, rcNotFound), rc) << key;
            // The outputs were set to 1 before the call, so a sum of 0 shows that a failed lookup
            // clears them.
            EXPECT_EQ(k + r + q + static_cast<uint64_t>(id), 0u);
            continue;
        }
        EXPECT_RC(0, rc) << key;
        EXPECT_EQ(k, want->key);
        EXPECT_EQ(r, want->range);
        EXPECT_EQ(id, want->id);
        EXPECT_EQ(q, want->count);
    }
    // Every holder of 160: entries 2 and 4 hold it only if ranges cover; 150+100 does.
    std::vector<int64_t> ids;
    // 204 lies in the ranges at 200 and at 150. Both are reported in image order, so row id 5
    // comes before 9.
    EXPECT_RC(0, KIndexFindAllU64(
                     img.idx(), 204,
                     [](uint64_t, uint64_t, int64_t id, uint64_t, void *d) -> RC {
                         static_cast<std::vector<int64_t> *>(d)->push_back(id);
                         return 0;
                     },
                     &ids));
    EXPECT_EQ(ids, (std::vector<int64_t>{5, 9}));
    ids.clear();
    // A callback result other than 0 ends the walk and is handed back unchanged, so the second
    // holder is not visited.
    EXPECT_RC(KIndexFindAllU64(
                  img.idx(), 204,
                  [](uint64_t, uint64_t, int64_t id, uint64_t, void *d) -> RC {
                      static_cast<std::vector<int64_t> *>(d)->push_back(id);
                      return 77;
                  },
                  &ids),
              77);
    EXPECT_EQ(ids, (std::vector<int64_t>{5}));
    uint64_t k, r, q;
    int64_t id;
    EXPECT_RC(RC(rcDB, rcIndex, rcSelecting, rcParam, rcNull),
              KIndexFindU64(img.idx(), 1, nullptr, &r, &id, &q));
    EXPECT_RC(RC(rcDB, rcIndex, rcSelecting, rcSelf, rcNull),
              KIndexFindU64(nullptr, 1, &k, &r, &id, &q));
    int64_t start = 0;
    EXPECT_RC(RC(rcDB, rcIndex, rcSelecting, rcNoObj, rcUnknown),
              KIndexFindText(img.idx(), "x", &start, nullptr, nullptr, nullptr));
}

TEST(U64Index, EntriesOfOtherSizesAndEmptyFiles) {
    std::string bytes = U64IndexBytes({{100, 10, 1, 4}});
    // Replace the one 32-byte node with a 31-byte one.
    std::string bad = bytes.substr(0, 16) + zav_testing::TreeImageBytes({std::string(31, '\0')});
    Image img(bad);
    // The node's size is not checked at opening. The lookup meets it and reports the index as
    // corrupt, not the key as absent.
    ASSERT_RC(0, img.rc());
    uint64_t k, r, q;
    int64_t id;
    EXPECT_RC(RC(rcDB, rcIndex, rcSelecting, rcIndex, rcCorrupt),
              KIndexFindU64(img.idx(), 0, &k, &r, &id, &q));
    // A file that ends after the type field is a valid index without entries: it opens with a null
    // tree, and lookups find nothing.
    Image empty(bytes.substr(0, 16));
    ASSERT_RC(0, empty.rc());
    EXPECT_RC(RC(rcDB, rcIndex, rcSelecting, rcId, rcNotFound),
              KIndexFindU64(empty.idx(), 100, &k, &r, &id, &q));
}

}  // namespace
