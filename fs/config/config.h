// KConfig: the process-wide configuration, a tree of named nodes that each
// hold a text value, filled once from ".kfg" files found along a fixed search
// order. KConfigNode: a node opened by a '/'-separated path, for reading
// (shared) or for update (exclusive).
//
// A ".kfg" file is a sequence of assignments of a quoted text to a node path:
//     wex/schema/paths = "/opt/schema:/usr/schema"   # comment
//     /* comment */ a.b = 'x\ty'
// The value is stored exactly as written between the quotes (escapes are not
// resolved); a later assignment to the same path replaces an earlier one.
//
// Search order at the first KConfigMake: the ".kfg" files of the directory
// given to it; else the ':'-separated files and directories listed by
// KLIB_CONFIG, WEX_CONFIG or WEXCONFIG (the first variable that loads a file
// ends the search); else "/etc/orva"; else the directory "orva" beside the
// executable. A file that fails to parse does not count as loaded.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "runtime/rc.h"

struct KConfig;
struct KConfigNode;
struct KDirectory;
struct KFile;

// Returns the process instance with a new owner reference when it exists (dir
// is then ignored); otherwise makes, loads and stores it. Loading failures do
// not fail the make.
RC KConfigMake(KConfig **cfg, const KDirectory *dir);
RC KConfigAddRef(const KConfig *self);
// Destroys the configuration when neither owners nor open nodes remain.
RC KConfigRelease(const KConfig *self);

// Parses one ".kfg" file into the tree; path only names the file in messages.
// Values assigned before a failure stay in the tree.
RC KConfigLoadFile(KConfig *self, const char *path, const KFile *file);

// Node paths are printf formats. A NULL or empty path opens the starting node
// itself; "." stays, ".." goes to the parent.
RC KConfigOpenNodeRead(const KConfig *self, const KConfigNode **node, const char *path, ...)
    __attribute__((format(printf, 3, 4)));
RC KConfigVOpenNodeRead(const KConfig *self, const KConfigNode **node, const char *path,
                        va_list args);
RC KConfigNodeOpenNodeRead(const KConfigNode *self, const KConfigNode **node, const char *path, ...)
    __attribute__((format(printf, 3, 4)));
RC KConfigNodeVOpenNodeRead(const KConfigNode *self, const KConfigNode **node, const char *path,
                            va_list args);
// Missing nodes on the path are made.
RC KConfigOpenNodeUpdate(KConfig *self, KConfigNode **node, const char *path, ...)
    __attribute__((format(printf, 3, 4)));
RC KConfigVOpenNodeUpdate(KConfig *self, KConfigNode **node, const char *path, va_list args);
RC KConfigNodeOpenNodeUpdate(KConfigNode *self, KConfigNode **node, const char *path, ...)
    __attribute__((format(printf, 3, 4)));
RC KConfigNodeVOpenNodeUpdate(KConfigNode *self, KConfigNode **node, const char *path,
                              va_list args);

RC KConfigNodeAddRef(const KConfigNode *self);
// The last reference closes the node (it stays in the tree) and drops its
// hold on the configuration.
RC KConfigNodeRelease(const KConfigNode *self);

// Copies up to bsize bytes of the value from offset; remaining (may be NULL)
// gets the bytes left after them.
RC KConfigNodeRead(const KConfigNode *self, uint32_t offset, char *buffer, size_t bsize,
                   size_t *num_read, size_t *remaining);
// Replaces the value; size 0 empties it. Refused on a node open for reading.
RC KConfigNodeWrite(KConfigNode *self, const char *buffer, size_t size);
RC KConfigNodeAppend(KConfigNode *self, const char *buffer, size_t size);

// Not implemented: each logs at level fatal and returns -1.
RC KConfigNodeReadAttr(const KConfigNode *self, const char *name, char *buffer, size_t bsize,
                       size_t *size);
RC KConfigNodeWriteAttr(KConfigNode *self, const char *name, const char *value);
RC KConfigNodeDropAll(KConfigNode *self);
RC KConfigNodeDropAttr(KConfigNode *self, const char *attr);
RC KConfigNodeVDropChild(KConfigNode *self, const char *path, va_list args);
RC KConfigNodeDropChild(KConfigNode *self, const char *path, ...)
    __attribute__((format(printf, 2, 3)));
RC KConfigNodeRenameAttr(KConfigNode *self, const char *from, const char *to);
RC KConfigNodeRenameChild(KConfigNode *self, const char *from, const char *to);
