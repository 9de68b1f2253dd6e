/*
 * Parses the embedded domain schema text and holds the result against expectations written out by
 * hand. Two tests parse the text themselves, once whole and once damaged, to check the parser's
 * silence and its error code; the others look names up in a schema that the fixture has ready. One
 * table of declarations drives two of those: its entries are looked up for kind and version, and
 * its datatypes are looked up again in a second parse to compare type ids. Aliases, type shapes
 * and constant values are checked by sample. Adding a declaration to the schema text means
 * extending the table and the totals with it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "domain/domain_schema_fixture.h"
#include "runtime/name_list.h"
#include "schema/expression.h"
#include "testsupport/rc_expect.h"

namespace {

// The major version sits in the top byte: 0x01000000 >> 24 gives 1, the number written after '#'
// in a lookup. The stored version is compared as the whole 32-bit value, so the lower bytes must
// be zero as well.
constexpr uint32_t V1 = 0x01000000;
constexpr uint32_t V2 = 0x02000000;

using ZavSchema = DomainSchemaTest;

// Checks the raw bytes first, then that a complete parse succeeds without writing anything to
// either captured log.
TEST_F(ZavSchema, WholeTextParsesSilently) {
    // The embedded form has no line break and no NUL.
    EXPECT_EQ(std::memchr(ZAVSchemaText, '\n', ZAVSchemaTextSize), nullptr);
    // The search covers exactly ZAVSchemaTextSize bytes, so the size must not count a terminator
    // that might follow the text.
    EXPECT_EQ(std::memchr(ZAVSchemaText, 0, ZAVSchemaTextSize), nullptr);
    EXPECT_EQ(std::string(ZAVSchemaText, 10), "version 1;");

    // The level is set before the parse so that the empty-log checks below cover informational
    // messages too, not just errors.
    ASSERT_RC(0, LogSetLevel(LogLevelInfo));
    VSchema *schema = nullptr;
    ASSERT_RC(0, VSchemaMake(&schema, root_));
    EXPECT_RC(0, VSchemaParseText(schema, "zav-schema", ZAVSchemaText, ZAVSchemaTextSize));
    EXPECT_EQ(lib_.text, "");
    EXPECT_EQ(log_.text, "");
    VSchemaRelease(schema);
}

// A syntax error in the middle of the text must come back as a return code from the parser, with
// the exact module, context and state, and the schema object must still be releasable afterwards.
TEST_F(ZavSchema, DamagedTextGivesTheParserRc) {
    // The first table's opening brace taken away.
    std::string text(ZAVSchemaText, ZAVSchemaTextSize);
    // The search string ends in the brace itself, so once it is found the second search from the
    // same position is sure to hit that brace. Erasing one character leaves the rest of the text
    // as it was. If the table is renamed in the schema, the assertion stops the test before erase
    // is called with npos.
    size_t at = text.find("table PLOVA:tbl:sequence#1 {");
    ASSERT_NE(at, std::string::npos);
    text.erase(text.find('{', at), 1);
    VSchema *schema = nullptr;
    ASSERT_RC(0, VSchemaMake(&schema, root_));
    EXPECT_RC(RC(rcWEX, rcSchema, rcParsing, rcToken, rcUnexpected),
              VSchemaParseText(schema, "zav-schema", text.data(), text.size()));
    VSchemaRelease(schema);
}

// One group of names that share a kind and a version. A name that exists in two versions appears
// in two groups, as "ORVA:ZAV:_454_:encoding:CLIP" does under V1 and V2.
struct DeclCase {
    uint32_t kind;
    uint32_t version;  // checked exactly; 0 for declarations without one
    std::vector<const char *> names;
};

// Every declaration of the schema text but the tables (below), by kind and
// version; a name with a version is looked up as "name#major".
const std::vector<DeclCase> kDecls = {
    {symDatatype,
     0,
     {"wex:row_id_range",
      "PLOVA:dna:text",
      "PLOVA:fasta",
      "PLOVA:4na:bin",
      "PLOVA:4na:packed",
      "PLOVA:dna:4na",
      "PLOVA:2na:bin",
      "PLOVA:x2na:bin",
      "PLOVA:2na:packed",
      "PLOVA:dna:2na",
      "ORVA:2na",
      "PLOVA:color:text",
      "PLOVA:2cs:bin",
      "PLOVA:x2cs:bin",
      "PLOVA:2cs:packed",
      "PLOVA:color:2cs",
      "ORVA:2cs",
      "PLOVA:quality:phred",
      "ORVA:qual1",
      "PLOVA:quality:log_odds",
      "PLOVA:coord:val",
      "PLOVA:coord:len",
      "PLOVA:coord:zero",
      "PLOVA:coord:one",
      "ORVA:quality:n_encoded:phred",
      "ORVA:ZAV:enc_qual1",
      "ORVA:quality:n_encoded:log_odds",
      "ORVA:isamp1",
      "ORVA:fsamp1",
      "ORVA:fsamp4",
      "PLOVA:ZAV:spotid_t",
      "PLOVA:ZAV:spot_ids_found",
      "PLOVA:ZAV:read_filter",
      "ORVA:ZAV:read_filter",
      "PLOVA:ZAV:xread_type",
      "PLOVA:ZAV:read_type",
      "ORVA:ZAV:read_type",
      "PLOVA:ZAV:platform_id",
      "ORVA:ZAV:platform_id",
      "ORVA:ZAV:spot_name_token",
      "ORVA:ZAV:Segment",
      "ORVA:ZAV:SpotDesc",
      "ORVA:ZAV:ReadDesc",
      "ORVA:ZAV:rotated_fsamp4",
      "ORVA:ZAV:swapped_fsamp4",
      "ORVA:qual4",
      "ORVA:ZAV:rotated_qual4",
      "ORVA:ZAV:swapped_qual4",
      "ORVA:ZAV:encoded_qual4",
      "ORVA:ZAV:comp_qual4"}},
    {symTypeset,
     0,
     {"integer_set", "float_set", "numeric_set", "pack_set", "izip_set", "fzip_set",
      "ORVA:ZAV:_454_:drdparam_set"}},
    {symFormat,
     0,
     {"merged_fmt", "izip_fmt", "fzip_fmt", "rle_fmt", "zlib_fmt", "merged_t", "fp_encoded_t",
      "rl_encoded_t", "ORVA:zlib_encoded_t", "ORVA:fp_encoded_t"}},
    {symConst,
     0,
     {"ALIGN_LEFT",
      "ALIGN_RIGHT",
      "Z_FILTERED",
      "Z_HUFFMAN_ONLY",
      "Z_RLE",
      "Z_DEFAULT_STRATEGY",
      "Z_NO_COMPRESSION",
      "Z_BEST_SPEED",
      "Z_BEST_COMPRESSION",
      "Z_DEFAULT_COMPRESSION",
      "PLOVA:4na:map:BINSET",
      "PLOVA:4na:map:CHARSET",
      "PLOVA:4na:accept:CHARSET",
      "PLOVA:2na:map:BINSET",
      "PLOVA:2na:map:CHARSET",
      "PLOVA:2na:accept:CHARSET",
      "PLOVA:x2na:map:BINSET",
      "PLOVA:x2na:map:CHARSET",
      "PLOVA:x2na:accept:CHARSET",
      "PLOVA:2cs:map:BINSET",
      "PLOVA:2cs:map:CHARSET",
      "PLOVA:2cs:accept:CHARSET",
      "PLOVA:x2cs:map:BINSET",
      "PLOVA:x2cs:map:CHARSET",
      "PLOVA:x2cs:accept:CHARSET",
      "PLOVA:color:default_matrix",
      "ZAV_READ_FILTER_PASS",
      "ZAV_READ_FILTER_REJECT",
      "ZAV_READ_FILTER_CRITERIA",
      "ZAV_READ_FILTER_REDACTED",
      "ZAV_READ_TYPE_TECHNICAL",
      "ZAV_READ_TYPE_BIOLOGICAL",
      "ZAV_READ_TYPE_FORWARD",
      "ZAV_READ_TYPE_REVERSE",
      "ZAV_PLATFORM_UNDEFINED",
      "ZAV_PLATFORM_454",
      "ZAV_PLATFORM_ILLUMINA",
      "ZAV_PLATFORM_ABSOLID",
      "ZAV_PLATFORM_COMPLETE_GENOMICS",
      "ZAV_PLATFORM_HELICOS",
      "ORVA:quality:from:log_odds",
      "ORVA:quality:to:phred",
      "ORVA:ZAV:name_token:unrecognized",
      "ORVA:ZAV:name_token:recognized",
      "ORVA:ZAV:name_token:Q",
      "ORVA:ZAV:name_token:X",
      "ORVA:ZAV:name_token:Y",
      "ORVA:ZAV:name_token:T",
      "ORVA:ZAV:name_token:L",
      "ORVA:ZAV:name_token:signed:X",
      "ORVA:ZAV:name_token:signed:Y",
      "ORVA:ZAV:name_token:signed:T",
      "ORVA:ZAV:name_token:signed:L",
      "ORVA:ZAV:name_token:octal:X",
      "ORVA:ZAV:name_token:octal:Y",
      "ORVA:ZAV:name_token:octal:T",
      "ORVA:ZAV:name_token:octal:L",
      "ORVA:ZAV:name_token:hex:upper:X",
      "ORVA:ZAV:name_token:hex:upper:Y",
      "ORVA:ZAV:name_token:hex:upper:T",
      "ORVA:ZAV:name_token:hex:upper:L",
      "ORVA:ZAV:name_token:hex:lower:X",
      "ORVA:ZAV:name_token:hex:lower:Y",
      "ORVA:ZAV:name_token:hex:lower:T",
      "ORVA:ZAV:name_token:hex:lower:L",
      "ORVA:ZAV:name_symbol:Q",
      "ORVA:ZAV:name_symbol:X",
      "ORVA:ZAV:name_symbol:Y",
      "ORVA:ZAV:name_symbol:T",
      "ORVA:ZAV:name_symbol:L",
      "ORVA:ZAV:name_symbol:octal:X",
      "ORVA:ZAV:name_symbol:octal:Y",
      "ORVA:ZAV:name_symbol:octal:T",
      "ORVA:ZAV:name_symbol:octal:L",
      "ORVA:ZAV:name_symbol:hex:upper:X",
      "ORVA:ZAV:name_symbol:hex:upper:Y",
      "ORVA:ZAV:name_symbol:hex:upper:T",
      "ORVA:ZAV:name_symbol:hex:upper:L",
      "ORVA:ZAV:name_symbol:hex:lower:X",
      "ORVA:ZAV:name_symbol:hex:lower:Y",
      "ORVA:ZAV:name_symbol:hex:lower:T",
      "ORVA:ZAV:name_symbol:hex:lower:L",
      "ORVA:ZAV:coord:y",
      "ORVA:ZAV:coord:x",
      "ORVA:ZAV:coord:tile",
      "ORVA:ZAV:coord:lane",
      "ORVA:ZAV:coord:region",
      "ORVA:ZAV:coord:panel",
      "ORVA:ZAV:_454_:dyn_read_type",
      "ORVA:ZAV:_454_:dyn_read_start",
      "ORVA:ZAV:_454_:dyn_read_len",
      "ORVA:ZAV:readn:read_type",
      "ORVA:ZAV:readn:read_start",
      "ORVA:ZAV:readn:read_len",
      "ORVA:ZAV:readn:label_start",
      "ORVA:ZAV:readn:label_len"}},
    {symFunction,
     V1,
     {// implemented by the engine and the generic transforms
      "cast", "bit_or", "trim", "redimension", "row_id", "row_len", "fixed_row_len", "compare",
      "no_compare", "range_validate", "select", "merge", "split", "echo", "exists", "map", "clip",
      "vclip", "ceil", "floor", "round", "trunc", "min", "max", "sum", "diff", "deriv", "integral",
      "delta", "undelta", "add_row_id", "sub_row_id", "cut", "paste", "vec_sum", "pack", "unpack",
      "fzip", "funzip", "rlencode", "rldecode", "zip", "unzip", "ORVA:split", "ORVA:cut",
      "ORVA:paste", "ORVA:run_length_encode", "ORVA:run_length_decode", "ORVA:zlib",
      // built-ins under their own names
      "meta:read", "meta:value", "meta:attr:read", "parameter:read", "idx:text:project",
      "idx:text:lookup",
      // the write side
      "meta:write", "meta:attr:write", "environment:read", "idx:text:insert", "ORVA:merge",
      "ORVA:pack", "ORVA:fp_decode", "ORVA:ZAV:extract_spot_name", "ORVA:ZAV:extract_name_fmt",
      "ORVA:ZAV:extract_name_coord", "ORVA:ZAV:stats_trigger", "ORVA:ZAV:qual4_encode",
      "ORVA:ZAV:_454_:tokenize_spot_name", "ORVA:ZAV:Illumina:tokenize_spot_name",
      "ORVA:ZAV:ABI:tokenize_spot_name", "ORVA:ZAV:Helicos:tokenize_spot_name",
      // domain factories
      "PLOVA:SEQ:rand_4na_2na", "ORVA:unzip", "ORVA:zlib_decompress", "ORVA:unpack",
      "ORVA:fp_extend", "PLOVA:ZAV:format_spot_name", "ORVA:color_from_dna", "ORVA:dna_from_color",
      "ORVA:ZAV:lookup", "ORVA:ZAV:bio_start", "ORVA:ZAV:fix_read_seg", "ORVA:ZAV:make_spot_desc",
      "ORVA:ZAV:make_read_desc", "ORVA:ZAV:rotate", "ORVA:ZAV:swap", "ORVA:ZAV:normalize",
      "ORVA:ZAV:denormalize", "ORVA:ZAV:make_position", "ORVA:ZAV:extract_coordinates",
      "ORVA:ZAV:_454_:dynamic_read_desc", "ORVA:ZAV:qual4_decode", "ORVA:ZAV:read_seg_from_readn",
      "ORVA:ZAV:rewrite_spot_name", "ORVA:ZAV:decode:CLIP", "ORVA:ZAV:decode:POSITION",
      "ORVA:ZAV:decode:READ", "ORVA:ZAV:decode:QUALITY", "ORVA:ZAV:decode:SIGNAL",
      "ORVA:ZAV:decode:INTENSITY", "ORVA:ZAV:decode:NOISE", "ORVA:ZAV:_454_:process_position",
      "ORVA:ZAV:qual4_decompress_v1"}},
    {symFunction, V2, {"izip", "iunzip"}},
    {symUntypedFunc,
     0,
     {"ORVA:ZAV:_454_:untyped_0", "ORVA:ZAV:_454_:untyped_1_2a", "ORVA:ZAV:_454_:untyped_1_2b",
      "ORVA:ZAV:Illumina:untyped_0a", "ORVA:ZAV:Illumina:untyped_0b",
      "ORVA:ZAV:Illumina:untyped_1a", "ORVA:ZAV:Illumina:untyped_1b", "ORVA:ZAV:ABI:untyped_1"}},
    {symScriptFunc,
     V1,
     {"ORVA:zlib_huffman_compress", "ORVA:zlib_compress", "ORVA:log_odds_to_phred"}},
    {symScriptFunc, V2, {"ORVA:ZAV:fsamp4:decode", "ORVA:ZAV:fsamp4:encode"}},
    {symPhysical,
     V1,
     {"izip_encoding", "fzip_encoding", "zip_encoding", "bool_encoding", "delta_izip_encoding",
      "delta_zip_encoding", "ORVA:ZAV:qual4_encoding", "ORVA:ZAV:_454_:encoding:CLIP",
      "ORVA:ZAV:_454_:encoding:POSITION", "ORVA:ZAV:_454_:encoding:READ",
      "ORVA:ZAV:_454_:encoding:QUALITY", "ORVA:ZAV:_454_:encoding:SIGNAL",
      "ORVA:ZAV:Illumina:encoding:READ", "ORVA:ZAV:Illumina:encoding:QUALITY",
      "ORVA:ZAV:Illumina:encoding:QUALITY2", "ORVA:ZAV:Illumina:encoding:SIGNAL",
      "ORVA:ZAV:Illumina:encoding:INTENSITY", "ORVA:ZAV:Illumina:encoding:NOISE"}},
    {symPhysical,
     V2,
     {"ORVA:ZAV:_454_:encoding:CLIP", "ORVA:ZAV:_454_:encoding:SIGNAL",
      "ORVA:ZAV:_454_:encoding:POSITION", "ORVA:ZAV:Illumina:encoding:SIGNAL",
      "ORVA:ZAV:Illumina:encoding:INTENSITY", "ORVA:ZAV:ABI:encoding:SIGNAL",
      "ORVA:ZAV:Illumina:encoding:NOISE"}},
};

// Reads the version out of an untyped lookup result. The kind decides which struct the pointer is
// cast to, so it must be the kind that came back with that same object. Kinds without a case here
// give 0, which matches the 0 that their groups in kDecls carry.
uint32_t VersionOf(uint32_t kind, const void *obj) {
    switch (kind) {
    case symFunction:
    case symScriptFunc:
        return static_cast<const VSchemaFunction *>(obj)->version;
    case symPhysical:
        return static_cast<const VSchemaPhysical *>(obj)->version;
    default:
        return 0;
    }
}

// Walks the whole table, then compares totals in both directions: the count guards the table
// against lost entries, and the schema's own vector lengths catch declarations that were added to
// the text but not to the table.
TEST_F(ZavSchema, EveryDeclarationIsThereWithItsKindAndVersion) {
    size_t count = 0;
    for (const auto &c : kDecls) {
        for (const char *name : c.names) {
            std::string text = name;
            // "izip" in the V2 group is looked up as "izip#2", since 0x02000000 >> 24 is 2. A
            // group with version 0 is looked up by its bare name.
            if (c.version != 0) text += "#" + std::to_string(c.version >> 24);
            uint32_t kind = 0;
            const void *obj = Find(text, &kind);
            // This has to be an assertion, because VersionOf dereferences the pointer for
            // functions and physical encodings.
            ASSERT_NE(obj, nullptr) << text;
            EXPECT_EQ(kind, c.kind) << text;
            EXPECT_EQ(VersionOf(kind, obj), c.version) << text;
            ++count;
        }
    }
    // 38 types and 12 aliases, 7 typesets, 10 formats, 96 constants, 112
    // functions and the alias of one, 5 scripts, 25 physical encodings.
    EXPECT_EQ(count, 50u + 7 + 10 + 96 + 113 + 5 + 25);
    // The table holds 50 datatype names but this vector has 38 entries: the 12 aliases resolve by
    // name without adding a type of their own. Constants and physical encodings have no aliases,
    // so their lengths equal the numbers of names listed.
    EXPECT_EQ(schema_->datatypes.len, 38u);
    EXPECT_EQ(schema_->constants.len, 96u);
    EXPECT_EQ(schema_->physicals.len, 25u);
    // An alias of a function leads to the very same object, so the pointers are compared rather
    // than the contents.
    EXPECT_EQ(Find("ORVA:zlib_decompress#1"), Find("ORVA:unzip#1"));
}

// Two versions of one encoding must live side by side as separate objects. Version 1 is marked as
// headerless and read-only and version 2 as neither, so mixing them up would change how stored
// data is treated.
TEST_F(ZavSchema, LegacyAndCurrentEncodingsOfOneNameAreBoth) {
    for (const char *name : {"ORVA:ZAV:_454_:encoding:CLIP", "ORVA:ZAV:_454_:encoding:SIGNAL",
                             "ORVA:ZAV:_454_:encoding:POSITION"}) {
        auto *v1 = static_cast<const VSchemaPhysical *>(Find(std::string(name) + "#1"));
        auto *v2 = static_cast<const VSchemaPhysical *>(Find(std::string(name) + "#2"));
        ASSERT_NE(v1, nullptr) << name;
        ASSERT_NE(v2, nullptr) << name;
        EXPECT_NE(v1, v2) << name;
        EXPECT_TRUE(v1->no_hdr) << name;
        EXPECT_TRUE(v1->read_only) << name;
        EXPECT_FALSE(v2->no_hdr) << name;
        EXPECT_FALSE(v2->read_only) << name;
        EXPECT_EQ(Find(name), v2) << name;  // the newest without a version
    }
}

// Type ids have to come out the same each time the text is parsed, so that an id taken from one
// schema means the same type in another.
TEST_F(ZavSchema, TypeIdsAgreeBetweenTwoParses) {
    VSchema *other = Parse();
    ASSERT_NE(other, nullptr);
    for (const auto &c : kDecls) {
        if (c.kind != symDatatype) continue;
        for (const char *name : c.names) {
            VTypedecl a = Type(name), b = Type(name, other);
            // ~0u stands for a failed lookup here. Without this check, a name missing from both
            // schemas would give two equal ids and pass the comparison below.
            EXPECT_NE(a.type_id, ~0u) << name;
            EXPECT_EQ(a.type_id, b.type_id) << name;
        }
    }
    VSchemaRelease(other);

    // An alias must carry the type id of its target, not a new id with the same shape. The pairs
    // are compared within one schema.
    struct Alias {
        const char *alias, *type;
    };
    for (const auto &a : std::vector<Alias>{{"ORVA:ZAV:read_type", "PLOVA:ZAV:read_type"},
                                            {"ORVA:ZAV:read_filter", "PLOVA:ZAV:read_filter"},
                                            {"ORVA:ZAV:platform_id", "PLOVA:ZAV:platform_id"},
                                            {"PLOVA:fasta", "PLOVA:dna:text"},
                                            {"ORVA:2na", "PLOVA:2na:packed"},
                                            {"ORVA:2cs", "PLOVA:2cs:packed"},
                                            {"ORVA:ZAV:comp_qual4", "ORVA:ZAV:encoded_qual4"}})
        EXPECT_EQ(Type(a.alias).type_id, Type(a.type).type_id) << a.alias;
}

// Compares the element width, the total dimension and the domain of selected types.
// PLOVA:ZAV:spot_ids_found, for example, is 64 bits by 4, or 256 bits, which is the element size
// ZAVTableSpotIdByName asks for when it reads such a cell into four 64-bit words. Changing that
// shape means changing that reader.
TEST_F(ZavSchema, TypesHaveTheirShapes) {
    struct Shape {
        const char *name;
        uint32_t bits, dim, domain;
    };
    // Dimensions multiply along the chain of supertypes.
    for (const auto &s : std::vector<Shape>{{"wex:row_id_range", 64, 2, vtdInt},
                                            {"PLOVA:2na:packed", 1, 2, vtdUint},
                                            {"PLOVA:4na:packed", 1, 4, vtdUint},
                                            {"PLOVA:coord:one", 32, 1, vtdInt},
                                            {"PLOVA:coord:len", 32, 1, vtdUint},
                                            {"ORVA:ZAV:swapped_fsamp4", 32, 4, vtdFloat},
                                            {"ORVA:ZAV:rotated_qual4", 8, 4, vtdInt},
                                            {"ORVA:ZAV:ReadDesc", 8, 80, vtdUint},
                                            {"ORVA:ZAV:spot_name_token", 16, 3, vtdUint},
                                            {"PLOVA:ZAV:spot_ids_found", 64, 4, vtdUint},
                                            {"PLOVA:ZAV:read_type", 8, 1, vtdUint}}) {
        VTypedecl td = Type(s.name);
        VTypeDescriptor d{};
        ASSERT_RC(0, VSchemaDescribeTypedecl(schema_, &d, &td));
        EXPECT_EQ(d.intrinsic_bits, s.bits) << s.name;
        EXPECT_EQ(d.intrinsic_dim, s.dim) << s.name;
        EXPECT_EQ(d.domain, s.domain) << s.name;
    }
}

// Two lowercase digits, high half first: 13 gives "0d" and 40 gives "28". Bits above the low eight
// are masked away.
std::string Hex(int byte) {
    static const char digits[] = "0123456789abcdef";
    return {digits[(byte >> 4) & 15], digits[byte & 15]};
}

// The value of a constant as its wanted type, as hex bytes.
std::string ConstHex(const VSchema *schema, const VSchemaConst *c, const VTypedecl &td,
                     uint32_t *count) {
    // Evaluation allocates a new expression that this function owns. If it fails, the text
    // returned in place of hex digits makes the comparison fail with a readable message, and the
    // caller's count stays at its initial 0.
    VSchemaExpr *out = nullptr;
    if (VSchemaExprEvalConst(schema, &td, c->value, &out) != 0) return "<eval failed>";
    const auto *k = reinterpret_cast<const VSchemaConstExpr *>(out);
    *count = k->td.dim;
    VTypeDescriptor d{};
    VSchemaDescribeTypedecl(schema, &d, &td);
    std::string hex;
    const auto *bytes = reinterpret_cast<const uint8_t *>(k->u);
    // The length in bytes is elements times bits times dimension over 8: 11 elements of 8 bits
    // give 11 bytes, or 22 digits, and one U32 gives 4. Widening the first factor keeps the
    // product in 64 bits. Bytes are taken in memory order, so a U32 of 2 reads "02000000" on a
    // little-endian host.
    for (uint64_t i = 0; i < uint64_t(k->td.dim) * d.intrinsic_bits * d.intrinsic_dim / 8; ++i) {
        hex += Hex(bytes[i]);
    }
    // The bytes read above lie inside this expression, so it can be released only after the loop.
    VSchemaExprRelease(out);
    return hex;
}

// Evaluates constants as a requested type and compares both the element count and the raw bytes.
TEST_F(ZavSchema, ConstantsHaveTheirValues) {
    struct ConstCase {
        const char *name, *type;
        uint32_t count;
        std::string hex;
    };
    // Builds the 47 expected bytes in three parts: 15 as literal digits, then 4, then the 28
    // values 13 to 40. The last part starts at position 19, where the table running from -6 to 40
    // also holds 13, so from there on the two tables agree. The value 10 appears twice, at
    // positions 15 and 16.
    std::string to_phred = "000101020203030404050506070809";
    for (int v : {10, 10, 11, 12}) to_phred += Hex(v);
    for (int v = 13; v <= 40; ++v) to_phred += Hex(v);
    // Each row names the type the constant is evaluated as, which fixes its width: the U16 row
    // expects two bytes, "1700", low byte first. Where the digits are split over two literals, the
    // compiler joins them, 7 and 15 digits making the 22 of an 11-byte value.
    for (const auto &c : std::vector<ConstCase>{
             {"ORVA:ZAV:coord:tile", "U32", 1, "02000000"},
             {"ORVA:ZAV:coord:region", "U32", 1, "02000000"},
             {"ORVA:ZAV:coord:panel", "U32", 1, "02000000"},
             {"ORVA:ZAV:coord:lane", "U32", 1, "03000000"},
             {"Z_DEFAULT_COMPRESSION", "I32", 1, "ffffffff"},
             {"ZAV_READ_TYPE_REVERSE", "U8", 1, "04"},
             {"ZAV_PLATFORM_HELICOS", "U8", 1, "05"},
             {"ORVA:ZAV:name_token:hex:lower:L", "U16", 1, "1700"},
             {"ORVA:ZAV:name_symbol:hex:lower:T", "ascii", 2, "2474"},
             {"PLOVA:x2na:accept:CHARSET", "ascii", 11,
              "4143475"
              "44e616367746e2e"},
             {"PLOVA:color:default_matrix", "U8", 25,
              "00010203040100030204020300010403020100040404040404"},
             {"ORVA:quality:to:phred", "U8", 47, to_phred},
         }) {
        auto *k = static_cast<const VSchemaConst *>(Find(c.name));
        ASSERT_NE(k, nullptr) << c.name;
        uint32_t count = 0;
        EXPECT_EQ(ConstHex(schema_, k, Type(c.type), &count), c.hex) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
    }
    // -6 .. 40, one per entry
    auto *from = static_cast<const VSchemaConst *>(Find("ORVA:quality:from:log_odds"));
    uint32_t count = 0;
    std::string hex = ConstHex(schema_, from, Type("I8"), &count);
    EXPECT_EQ(count, 47u);
    // As signed bytes, fa to fd are -6 to -3, and the final 27 and 28 are 39 and 40. Together with
    // the count of 47, which is 40 + 6 + 1, this pins both ends of the range.
    EXPECT_EQ(hex.substr(0, 8), "fafbfcfd");
    EXPECT_EQ(hex.substr(hex.size() - 4), "2728");
}

}  // namespace
