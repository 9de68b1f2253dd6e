// Every function the domain schema text declares extern (or validate) is
// found by the linker among this program's exports or the engine's
// built-ins, as the dump program finds them: the program links the same
// domain and transform objects with their exports.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "domain/zav_schema.h"
#include "engine/builtins.h"
#include "engine/manager.h"
#include "fs/dyld.h"
#include "schema/linker.h"
#include "testsupport/rc_expect.h"

namespace {

// Compares the schema's functions with a fixed table in both directions. Each declaration that is
// not a script is looked up through a linker built on the built-ins and the opened libraries, and
// its version and return code are kept in a map under the full colon-joined name. The walk over
// kFunctions then takes each row's entry out of that map and judges it by the row's side. Whatever
// is left fails as unlisted, so the lookups must all be done before the walk begins.
std::string FullName(const Symbol *sym) {
    std::string name(sym->name.addr, sym->name.size);
    // Walks from the innermost namespace outwards and puts each name in front, so untyped_1 grows
    // to ABI:untyped_1, ZAV:ABI:untyped_1 and ORVA:ZAV:ABI:untyped_1. A symbol with no dad, such
    // as cast, keeps its bare name.
    for (const Symbol *ns = sym->dad; ns != nullptr; ns = ns->dad) {
        name = std::string(ns->name.addr, ns->name.size) + ":" + name;
    }
    return name;
}

// Decides how strictly a lookup's return code is judged. Being declared with the right major
// version is demanded of all three.
enum Side {
    kRead,     // needed to read: must be found
    kWrite,    // only the write side uses it: a reader need not export it
    kMissing,  // needed to read, not built yet: listed, not required
};

// One row per full name: the walk erases each match, so a second row for the same name would fail
// as not declared.
struct Expected {
    const char *name;
    uint32_t major;  // the declaration's version
    Side side;
};

// Every extern and validate function of the domain schema text.
const Expected kFunctions[] = {
    {"ORVA:ZAV:ABI:tokenize_spot_name", 1, kWrite},
    {"ORVA:ZAV:ABI:untyped_1", 0, kRead},
    {"ORVA:ZAV:Helicos:tokenize_spot_name", 1, kWrite},
    {"ORVA:ZAV:Illumina:tokenize_spot_name", 1, kWrite},
    {"ORVA:ZAV:Illumina:untyped_0a", 0, kRead},
    {"ORVA:ZAV:Illumina:untyped_0b", 0, kRead},
    {"ORVA:ZAV:Illumina:untyped_1a", 0, kRead},
    {"ORVA:ZAV:Illumina:untyped_1b", 0, kRead},
    {"ORVA:ZAV:_454_:dynamic_read_desc", 1, kRead},
    {"ORVA:ZAV:_454_:process_position", 1, kRead},
    {"ORVA:ZAV:_454_:tokenize_spot_name", 1, kWrite},
    {"ORVA:ZAV:_454_:untyped_0", 0, kRead},
    {"ORVA:ZAV:_454_:untyped_1_2a", 0, kRead},
    {"ORVA:ZAV:_454_:untyped_1_2b", 0, kRead},
    {"ORVA:ZAV:bio_start", 1, kRead},
    {"ORVA:ZAV:decode:CLIP", 1, kRead},
    {"ORVA:ZAV:decode:INTENSITY", 1, kRead},
    {"ORVA:ZAV:decode:NOISE", 1, kRead},
    {"ORVA:ZAV:decode:POSITION", 1, kRead},
    {"ORVA:ZAV:decode:QUALITY", 1, kRead},
    {"ORVA:ZAV:decode:READ", 1, kRead},
    {"ORVA:ZAV:decode:SIGNAL", 1, kRead},
    {"ORVA:ZAV:denormalize", 1, kRead},
    {"ORVA:ZAV:extract_coordinates", 1, kRead},
    {"ORVA:ZAV:extract_name_coord", 1, kWrite},
    {"ORVA:ZAV:extract_name_fmt", 1, kWrite},
    {"ORVA:ZAV:extract_spot_name", 1, kWrite},
    {"ORVA:ZAV:fix_read_seg", 1, kRead},
    {"ORVA:ZAV:lookup", 1, kRead},
    {"ORVA:ZAV:make_position", 1, kRead},
    {"ORVA:ZAV:make_read_desc", 1, kRead},
    {"ORVA:ZAV:make_spot_desc", 1, kRead},
    {"ORVA:ZAV:normalize", 1, kRead},
    {"ORVA:ZAV:qual4_decode", 1, kRead},
    {"ORVA:ZAV:qual4_decompress_v1", 1, kRead},
    {"ORVA:ZAV:qual4_encode", 1, kWrite},
    {"ORVA:ZAV:read_seg_from_readn", 1, kRead},
    {"ORVA:ZAV:rewrite_spot_name", 1, kRead},
    {"ORVA:ZAV:rotate", 1, kRead},
    {"ORVA:ZAV:stats_trigger", 1, kWrite},
    {"ORVA:ZAV:swap", 1, kRead},
    {"ORVA:color_from_dna", 1, kRead},
    {"ORVA:cut", 1, kRead},
    {"ORVA:dna_from_color", 1, kRead},
    // Declared for legacy floating-point columns, used by no table; no
    // branch builds it yet.
    {"ORVA:fp_decode", 1, kMissing},
    {"ORVA:fp_extend", 1, kRead},
    {"ORVA:merge", 1, kWrite},
    {"ORVA:pack", 1, kWrite},
    {"ORVA:paste", 1, kRead},
    {"ORVA:run_length_decode", 1, kRead},
    {"ORVA:run_length_encode", 1, kRead},
    {"ORVA:split", 1, kRead},
    {"ORVA:unpack", 1, kRead},
    {"ORVA:unzip", 1, kRead},
    {"ORVA:zlib", 1, kRead},
    {"PLOVA:SEQ:rand_4na_2na", 1, kRead},
    {"PLOVA:ZAV:format_spot_name", 1, kRead},
    {"add_row_id", 1, kRead},
    {"bit_or", 1, kRead},
    {"cast", 1, kRead},
    {"ceil", 1, kRead},
    {"clip", 1, kRead},
    {"compare", 1, kRead},
    {"cut", 1, kRead},
    {"delta", 1, kRead},
    {"deriv", 1, kRead},
    {"diff", 1, kRead},
    {"echo", 1, kRead},
    // Used by no table; the engine's built-ins do not include it yet.
    {"environment:read", 1, kMissing},
    {"exists", 1, kRead},
    {"fixed_row_len", 1, kRead},
    {"floor", 1, kRead},
    {"funzip", 1, kRead},
    {"fzip", 1, kRead},
    {"idx:text:insert", 1, kWrite},
    {"idx:text:lookup", 1, kRead},
    {"idx:text:project", 1, kRead},
    {"integral", 1, kRead},
    {"iunzip", 2, kRead},
    {"izip", 2, kRead},
    {"map", 1, kRead},
    {"max", 1, kRead},
    {"merge", 1, kRead},
    {"meta:attr:read", 1, kRead},
    {"meta:attr:write", 1, kWrite},
    {"meta:read", 1, kRead},
    {"meta:value", 1, kRead},
    {"meta:write", 1, kWrite},
    {"min", 1, kRead},
    {"no_compare", 1, kRead},
    {"pack", 1, kRead},
    {"parameter:read", 1, kRead},
    {"paste", 1, kRead},
    {"range_validate", 1, kRead},
    {"redimension", 1, kRead},
    {"rldecode", 1, kRead},
    {"rlencode", 1, kRead},
    {"round", 1, kRead},
    {"row_id", 1, kRead},
    {"row_len", 1, kRead},
    {"select", 1, kRead},
    {"split", 1, kRead},
    {"sub_row_id", 1, kWrite},
    {"sum", 1, kRead},
    {"trim", 1, kRead},
    {"trunc", 1, kRead},
    {"undelta", 1, kRead},
    {"unpack", 1, kRead},
    {"unzip", 1, kRead},
    {"vclip", 1, kRead},
    {"vec_sum", 1, kRead},
    {"zip", 1, kRead},
};

struct Found {
    uint32_t version;
    RC rc;
};

TEST(LinkerExports, DomainFunctionsAreFound) {
    const WEXManager *mgr = nullptr;
    ASSERT_RC(0, WEXManagerMakeRead(&mgr, nullptr));
    VSchema *schema = nullptr;
    ASSERT_RC(0, ZAVSchemaMake(&schema, mgr));
    uint32_t count = 0;
    const VLinkerIntrinsic *rows = WEXBuiltinTable(&count);
    VLinker *root = nullptr;
    ASSERT_RC(0, VLinkerMakeIntrinsic(&root, rows, count));
    KDlset *libs = nullptr;
    ASSERT_RC(0, VLinkerOpenDlset(root, &libs));

    // Each declaration found as a table's linker would find it.
    std::map<std::string, Found> found;
    const Vector &functions = schema->functions;
    // The vector's indices begin at start, which need not be 0.
    for (uint32_t i = functions.start; i < functions.start + functions.len; ++i) {
        const auto *f = static_cast<const VSchemaFunction *>(VectorGet(&functions, i));
        // Script functions never enter found, so listing one in kFunctions would fail as not
        // declared.
        if (f == nullptr || f->script) continue;
        VLinker *table = nullptr;
        // A new linker on top of root for each function, so that what one lookup may add to it
        // cannot satisfy a later one.
        ASSERT_RC(0, VLinkerMake(&table, root, root->loader));
        RC rc = 0;
        if (f->untyped) {
            VUntypedFn fn = nullptr;
            rc = VLinkerFindUntyped(table, libs, &fn, f->name);
        } else {
            // Zeroed, so whack is null unless the lookup fills it in. When set, it is called on
            // self at once, because only the return code is wanted and the factory is not used.
            VFactoryDescriptor d{};
            uint8_t external = 0;
            rc = VLinkerFindFactory(table, libs, &d, f, &external);
            if (d.whack != nullptr) d.whack(const_cast<void *>(d.self));
        }
        VLinkerRelease(table);
        // The return code is stored, not checked, since only the table knows the side. A name
        // declared more than once keeps the entry met last.
        found[FullName(f->name)] = Found{f->version, rc};
    }

    std::string missing;
    for (const Expected &e : kFunctions) {
        SCOPED_TRACE(e.name);
        const auto it = found.find(e.name);
        ASSERT_NE(it, found.end()) << "not declared";
        // The major version is the top byte: iunzip at major 2 has 0x02 in its highest eight bits.
        // The lower 24 bits are not compared.
        EXPECT_EQ(it->second.version >> 24, e.major);
        // The code of a kWrite row is not looked at. A kMissing row passes either way and is only
        // noted for the printed line when its lookup failed.
        if (e.side == kRead) {
            EXPECT_RC(0, it->second.rc);
        } else if (e.side == kMissing && it->second.rc != 0) {
            missing += std::string(" ") + e.name;
        }
        // Taken out once judged, so that what remains after the loop is what the schema declares
        // and the table lacks.
        found.erase(it);
    }
    for (const auto &[name, f] : found) {
        ADD_FAILURE() << name << " is declared but not in the table";
    }
    if (!missing.empty()) {
        std::printf("not exported yet:%s\n", missing.c_str());
    }
    // Released in the reverse order of making, the manager last.
    KDlsetRelease(libs);
    VLinkerRelease(root);
    VSchemaRelease(schema);
    WEXManagerRelease(mgr);
}

}  // namespace
