/*
 * Fills the configuration tree from text files. KConfigLoadSearch walks the candidate places in
 * order, and LoadPath sends a file to LoadFile and a directory to LoadDir, which visits its
 * entries. LoadFile records the absolute path in cfg->loaded and passes the open file to
 * KConfigLoadFile, which maps it and runs ParseConfig over the text. Inside the search a failure
 * only means "not loaded", so its RC goes no further, while a direct caller of KConfigLoadFile
 * does get it.
 */
#include <cstdlib>
#include <cstring>

#include "fs/config/config_record.h"
#include "fs/directory.h"
#include "fs/dyld.h"
#include "fs/file.h"
#include "fs/mem_map.h"
#include "fs/sys_dir.h"
#include "runtime/memory.h"
#include "runtime/token.h"

namespace {

// Bounds both the joined path with its ending 0 and the converted value, each held in a stack
// buffer.
constexpr size_t kTextMax = 4096;

// A path may begin with a slash or a name but not with a number; IsPathPart admits decimals only
// after that first token.
bool IsPathStart(uint32_t id) {
    return id == tokIdent || id == tokName || id == tokSlash;
}

bool IsPathPart(uint32_t id) {
    return id == tokDecimal || id == tokIdent || id == tokName || id == tokSlash;
}

// The assignments of one file, until its end or the first failure.
RC ParseConfig(KConfig *cfg, KConfigNode *root, const char *name, const char *text, size_t size) {
    TokenText txt{};
    StringInit(&txt.str, text, static_cast<uint32_t>(size), Utf8Count(text, size));
    StringInitCString(&txt.path, name);
    TokenSource src{&txt, txt.str, 1};

    char path[kTextMax];
    char value[kTextMax];
    for (;;) {
        Token tok;
        TokenScan(TokenModeConfig, &src, &tok);
        if (tok.id == tokEnd) return 0;
        if (!IsPathStart(tok.id)) return KConfigMgrRC(rcParsing, rcToken, rcUnexpected);

        // Tokens join as text, so blanks between them vanish.
        size_t path_size = 0;
        do {
            // Keeps one byte for the ending 0: with 4090 bytes joined, a 5-byte token still fits
            // and a 6-byte one is refused.
            if (tok.str.size >= kTextMax - path_size)
                return KConfigMgrRC(rcParsing, rcName, rcExcessive);
            memcpy(path + path_size, tok.str.addr, tok.str.size);
            path_size += tok.str.size;
            TokenScan(TokenModeConfig, &src, &tok);
        } while (IsPathPart(tok.id));
        path[path_size] = 0;

        if (tok.id != tokAssign) return KConfigMgrRC(rcParsing, rcName, rcUnexpected);
        TokenScan(TokenModeConfig, &src, &tok);
        if (tok.id != tokString && tok.id != tokEscString)
            return KConfigMgrRC(rcParsing, rcString, rcUnexpected);
        // The conversion only proves the text fits; the value is stored as
        // written between the quotes.
        size_t value_size = 0;
        RC rc = TokenToText(&tok, value, sizeof value, &value_size);
        if (rc != 0) return rc;

        KConfigNode *node = nullptr;
        // Null args make the path plain text rather than a printf format. Opening for update makes
        // the missing nodes.
        rc = KConfigNodeOpenFrom(cfg, root, &node, true, path, nullptr);
        if (rc != 0) return rc;
        // Drops the quote at either end: 'x\ty' takes 6 bytes in the file and 4 are stored,
        // backslash included.
        rc = KConfigNodeWrite(node, tok.str.addr + 1, tok.str.size - 2);
        // Closed before rc is tested, so a failed write doesn't leave the node open, which would
        // make later opens of it busy.
        KConfigNodeRelease(node);
        if (rc != 0) return rc;
    }
}

// The casts from the links to the record need the links to be its first member.
int CompareLoaded(const TreeNode *item, const TreeNode *node) {
    return strcmp(reinterpret_cast<const KConfigLoaded *>(item)->path(),
                  reinterpret_cast<const KConfigLoaded *>(node)->path());
}

bool IsFileType(uint32_t type) {
    return (type & kptTypeMask) == kptFile;
}
bool IsDirType(uint32_t type) {
    return (type & kptTypeMask) == kptDir;
}

// A file counts as loaded when it parsed, now or earlier under the same
// absolute path.
bool LoadFile(KConfig *cfg, const KDirectory *dir, const char *name) {
    const KFile *file = nullptr;
    if (KDirectoryOpenFileRead(dir, &file, "%s", name) != 0) return false;
    bool loaded = false;
    char resolved[kPathBufferBytes];
    if (KDirectoryResolvePath(dir, true, resolved, sizeof resolved, "%s", name) == 0) {
        size_t size = strlen(resolved);
        // One block holds the record and its path, so a single MemFree releases both.
        auto *rec = static_cast<KConfigLoaded *>(MemAlloc(sizeof(KConfigLoaded) + size + 1));
        if (rec != nullptr) {
            memcpy(rec->path(), resolved, size + 1);
            TreeNode *exist = nullptr;
            // The path is recorded before parsing. When it is already there, the insert fails and
            // sets exist, and the file counts as loaded without being parsed a second time.
            if (TreeInsertUnique(&cfg->loaded, &rec->links, &exist, CompareLoaded) != 0) {
                MemFree(rec);
                loaded = exist != nullptr;
            } else if (KConfigLoadFile(cfg, resolved, file) == 0) {
                loaded = true;
            } else {
                // A failed file is forgotten again, so that a later place in the search naming the
                // same path parses it anew instead of taking it as loaded.
                TreeUnlink(&cfg->loaded, &rec->links);
                MemFree(rec);
            }
        }
    }
    KFileRelease(file);
    return loaded;
}

// Something must stand before the extension, whose ASCII letters match in either case: "a.KFG"
// passes and ".kfg" alone doesn't.
bool IsKfgName(const char *name) {
    size_t size = strlen(name);
    if (size <= 4) return false;
    const char *ext = name + size - 4;
    static const char kExt[] = ".kfg";
    for (int i = 0; i < 4; ++i) {
        char ch = ext[i];
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (ch != kExt[i]) return false;
    }
    return true;
}

struct DirLoad {
    KConfig *cfg;
    bool loaded;
};

// Returns 0 even when a file fails to load, so one bad file doesn't end the visit of the
// directory.
RC VisitEntry(const KDirectory *dir, uint32_t type, const char *name, void *data) {
    auto *load = static_cast<DirLoad *>(data);
    if (IsFileType(type) && IsKfgName(name) && LoadFile(load->cfg, dir, name)) load->loaded = true;
    return 0;
}

// Loads every ".kfg" file of the directory, without recursion.
bool LoadDir(KConfig *cfg, const KDirectory *dir, const char *path) {
    const KDirectory *sub = nullptr;
    if (KDirectoryOpenDirRead(dir, &sub, false, "%s", path) != 0) return false;
    DirLoad load{cfg, false};
    KDirectoryVisit(sub, false, VisitEntry, &load, ".");
    KDirectoryRelease(sub);
    return load.loaded;
}

// A file named directly needs no ".kfg" ending; that test applies to the entries of a directory.
bool LoadPath(KConfig *cfg, const KDirectory *dir, const char *path) {
    uint32_t type = KDirectoryPathType(dir, "%s", path);
    if (IsFileType(type)) return LoadFile(cfg, dir, path);
    if (IsDirType(type)) return LoadDir(cfg, dir, path);
    return false;
}

// Tries every element of a ':'-separated list; empty elements and those
// holding '%' are skipped.
bool LoadPathList(KConfig *cfg, const KDirectory *dir, const char *list) {
    char *copy = TextDup(list, nullptr);
    if (copy == nullptr) return false;
    bool loaded = false;
    char *element = copy;
    for (;;) {
        // Cuts the copy in place: "a::b" gives "a", an empty element and "b". The loop goes on
        // after a success, so one list can load several files.
        char *sep = strchr(element, ':');
        if (sep != nullptr) *sep = 0;
        if (element[0] != 0 && strchr(element, '%') == nullptr && LoadPath(cfg, dir, element))
            loaded = true;
        if (sep == nullptr) break;
        element = sep + 1;
    }
    MemFree(copy);
    return loaded;
}

// The directory "orva" in the folder of the module that holds this code.
void LoadHomeDir(KConfig *cfg) {
    KDyld *dyld = nullptr;
    if (KDyldMake(&dyld) != 0) return;
    const KDirectory *home = nullptr;
    if (KDyldOpenHomeDir(dyld, &home, reinterpret_cast<const void *>(&KConfigMake)) == 0) {
        LoadDir(cfg, home, "orva");
        KDirectoryRelease(home);
    }
    KDyldRelease(dyld);
}

}  // namespace

RC KConfigLoadFile(KConfig *self, const char *path, const KFile *file) {
    if (self == nullptr) return KConfigMgrRC(rcLoading, rcSelf, rcNull);
    if (file == nullptr) return KConfigMgrRC(rcLoading, rcFile, rcNull);
    if (path == nullptr || path[0] == 0) path = "UNSPECIFIED";
    KConfigNode *root = KConfigRootNode(self);
    if (root == nullptr) return KConfigMgrRC(rcLoading, rcSelf, rcCorrupt);

    const KMemMap *map = nullptr;
    RC rc = KMemMapMakeRead(&map, file);
    if (rc != 0) return rc;
    const void *addr = nullptr;
    uint32_t size = 0;
    rc = KMemMapAddrRead(map, &addr);
    if (rc == 0) rc = KMemMapSize(map, &size);
    if (rc == 0) rc = ParseConfig(self, root, path, static_cast<const char *>(addr), size);
    // The nodes hold their own copies of names and values, so the tree keeps nothing that points
    // into the map.
    KMemMapRelease(map);
    return rc;
}

void KConfigLoadSearch(KConfig *cfg, const KDirectory *dir) {
    if (dir != nullptr && LoadDir(cfg, dir, ".")) return;
    KDirectory *wd = nullptr;
    if (KDirectoryMakeCurrent(&wd) != 0) return;
    bool done = false;
    for (const char *var : {"KLIB_CONFIG", "WEX_CONFIG", "WEXCONFIG"}) {
        const char *list = getenv(var);
        if (list != nullptr && list[0] != 0 && LoadPathList(cfg, wd, list)) {
            done = true;
            break;
        }
    }
    if (!done) done = LoadPath(cfg, wd, "/etc/orva");
    if (!done) LoadHomeDir(cfg);
    KDirectoryRelease(wd);
}
