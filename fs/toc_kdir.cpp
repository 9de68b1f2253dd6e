// A table of contents from a real directory: every file, directory and alias
// below it, files at archive offset 0.
#include <cstring>

#include "fs/arc_log.h"
#include "fs/toc.h"
#include "runtime/memory.h"
#include "runtime/name_list.h"

namespace {

RC LogFailure(RC rc, const char *message) {
    ArcLog(LogLevelErr, rc, message);
    return rc;
}

// The message must refer to the path as $(p), which the "p=%s" argument fills in. Returning rc
// lets a caller log and return in one statement.
RC LogPathFailure(RC rc, const char *message, const char *p) {
    ArcLogArgs(LogLevelErr, rc, message, "p=%s", p);
    return rc;
}

// Records an alias as a soft link whose text is the target KDirectoryResolveAlias gives. The link
// itself is stored and what it points at is not visited.
RC AddAlias(KToc *self, const KDirectory *dir, const char *p) {
    uint64_t mtime = 0;
    uint32_t access = 0;
    RC rc = KDirectoryDate(dir, &mtime, "%s", p);
    if (rc != 0) return LogPathFailure(rc, "Failure getting mtime of $(p)", p);
    rc = KDirectoryAccess(dir, &access, "%s", p);
    if (rc != 0) return LogPathFailure(rc, "Failure getting access of $(p)", p);
    // The target length is not known beforehand, so the buffer starts at 128 bytes and doubles
    // while the call reports it too small. After thirteen doublings it is 1 MiB, and a failure at
    // that size is final.
    size_t size = 128;
    char *target = nullptr;
    for (;;) {
        char *grown = static_cast<char *>(MemResize(target, size));
        if (grown == nullptr) {
            // A failed resize leaves the old block allocated, so it is released here.
            MemFree(target);
            return RC(rcFS, rcToc, rcConstructing, rcMemory, rcExhausted);
        }
        target = grown;
        rc = KDirectoryResolveAlias(dir, false, target, size, "%s", p);
        if (GetRCObject(rc) == rcBuffer && GetRCState(rc) == rcInsufficient && size < (1u << 20)) {
            size *= 2;
            continue;
        }
        break;
    }
    // An unresolved target is logged only as a warning, but rc is still returned, so it ends the
    // walk like other failures.
    if (rc != 0) {
        ArcLogArgs(LogLevelWarn, rc, "Failure getting alias target of $(p)", "p=%s", p);
    } else {
        rc = KTocCreateSoftLink(self, mtime, access, kcmCreate, target, "%s", p);
    }
    MemFree(target);
    return rc;
}

// Walk and AddName call each other, one level of the recursion per directory level.
RC Walk(KToc *self, const KDirectory *dir, const char *dir_path, KDirectoryListFilter filter,
        void *filter_data);

// Adds one listed name to the table and, for a directory, everything below it. A name the filter
// turns down is skipped with success, and a rejected directory takes its whole subtree with it.
RC AddName(KToc *self, const KDirectory *dir, const char *dir_path, const char *name,
           KDirectoryListFilter filter, void *filter_data) {
    size_t dl = std::strlen(dir_path), nl = std::strlen(name);
    char *joined = static_cast<char *>(MemAlloc(dl + 1 + nl + 1));
    // The resolved path can differ in length from the joined one, so this buffer gets
    // kPathBufferBytes on top. For "." and "a" the joined text "./a" takes 1 + 1 + 1 + 1 bytes.
    char *p = static_cast<char *>(MemAlloc(dl + 1 + nl + 1 + kPathBufferBytes));
    if (joined == nullptr || p == nullptr) {
        MemFree(joined);
        MemFree(p);
        return LogFailure(RC(rcFS, rcToc, rcConstructing, rcMemory, rcExhausted),
                          "out of memory building paths for TOC");
    }
    std::memcpy(joined, dir_path, dl);
    joined[dl] = '/';
    std::memcpy(joined + dl + 1, name, nl + 1);
    RC rc = KDirectoryResolvePath(dir, false, p, dl + 1 + nl + 1 + kPathBufferBytes, "%s", joined);
    MemFree(joined);
    if (rc == 0 && (filter == nullptr || filter(dir, p, filter_data))) {
        uint32_t type = KDirectoryPathType(dir, "%s", p);
        uint64_t mtime = 0, size = 0;
        uint32_t access = 0;
        // The alias bit is tested before the exact types, so a link to a directory becomes a link
        // entry and is never walked into.
        if (type & kptAlias) {
            rc = AddAlias(self, dir, p);
        } else if (type == kptFile || type == kptDir) {
            // The chain stops at the first failing call, and only files are asked for a size. A
            // directory's entry is made before its contents are walked, because kcmCreate is
            // passed without kcmParents.
            if (type == kptFile && (rc = KDirectoryFileSize(dir, &size, "%s", p)) != 0)
                rc = LogPathFailure(rc, "Failure getting size of $(p)", p);
            else if ((rc = KDirectoryDate(dir, &mtime, "%s", p)) != 0)
                rc = LogPathFailure(rc, "Failure getting mtime of $(p)", p);
            else if ((rc = KDirectoryAccess(dir, &access, "%s", p)) != 0)
                rc = LogPathFailure(rc, "Failure getting access of $(p)", p);
            else if (type == kptFile)
                rc = KTocCreateFile(self, 0, size, mtime, access, kcmCreate, "%s", p);
            else if ((rc = KTocCreateDir(self, mtime, access, kcmCreate, "%s", p)) == 0)
                rc = Walk(self, dir, p, filter, filter_data);
        } else if (type < kptFile || type > kptZombieFile) {
            // Only types outside the range kptFile to kptZombieFile are errors. Other types inside
            // it, neither file nor directory, are left out of the table without a message.
            rc = RC(rcFS, rcToc, rcConstructing, rcToc, rcUnexpected);
            ArcLogArgs(LogLevelInt, rc, "Failure getting type for $(p)", "p=%s", p);
        }
    }
    // Each enclosing AddName logs again as the failure travels up, so the log shows the paths from
    // the innermost outwards.
    if (rc != 0) LogPathFailure(rc, "Failure to process name from name list $(p)", p);
    MemFree(p);
    return rc;
}

// Lists one directory and hands each name to AddName, stopping at the first failure. Entries
// already added stay in the table.
RC Walk(KToc *self, const KDirectory *dir, const char *dir_path, KDirectoryListFilter filter,
        void *filter_data) {
    const NameList *list = nullptr;
    RC rc = KDirectoryList(dir, &list, nullptr, nullptr, "%s", dir_path);
    if (rc != 0) return LogFailure(rc, "Failure to build a name list");
    uint32_t count = 0;
    rc = NameListCount(list, &count);
    if (rc != 0) LogFailure(rc, "Failure to count elements of a name list");
    for (uint32_t i = 0; rc == 0 && i < count; ++i) {
        const char *name = nullptr;
        rc = NameListGet(list, i, &name);
        if (rc != 0) {
            LogFailure(rc, "Failure to pull name from name list");
            break;
        }
        rc = AddName(self, dir, dir_path, name, filter, filter_data);
    }
    // AddName copies each name into its own path buffer, so nothing here needs the list's strings
    // after this release.
    NameListRelease(list);
    return rc;
}

}  // namespace

// Starts at ".", so paths are relative to kdir. An exception, for instance from the filter, is
// turned into a memory-exhausted code and does not reach the caller.
RC KTocParseKDir(KToc *self, const void *kdir, KDirectoryListFilter filter, void *filter_data) {
    if (self == nullptr) {
        RC rc = RC(rcFS, rcArc, rcParsing, rcSelf, rcNull);
        ArcLog(LogLevelErr, rc, "KTocParseKDir: self was NULL");
        return rc;
    }
    if (kdir == nullptr) {
        RC rc = RC(rcFS, rcArc, rcParsing, rcParam, rcNull);
        ArcLog(LogLevelErr, rc, "KTocParseKDir: kdir was NULL");
        return rc;
    }
    try {
        return Walk(self, static_cast<const KDirectory *>(kdir), ".", filter, filter_data);
    } catch (...) {
        return RC(rcFS, rcToc, rcConstructing, rcMemory, rcExhausted);
    }
}
