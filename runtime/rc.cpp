/*
 * Turns a packed 32-bit result code into text, either as enumerator names or as an English
 * sentence. Each of the five fields indexes a pair of parallel tables, names and prose, and object
 * values run on from the target tables into a pair of their own. Extracted fields can exceed the
 * tables, so lookups check the range and substitute an INVALID placeholder. The names form cuts
 * its text to the buffer and returns the full length; the prose form is built piece by piece and
 * gives way to a numeric form when a piece does not fit.
 */
#include "runtime/rc.h"

#include <cstdio>
#include <cstring>

namespace {

// Table strings: the enumerator's name is the part before the first blank;
// the last enumerator of each version carries its alias in the string.
const char *const kModuleNames[] = {
    "rcExe", "rcRuntime", "rcText", "rcCont", "rcCS",
    "rcFF",  "rcFS",      "rcPS",   "rcXF",   "rcDB",
    "rcWEX", "rcApp",     "rcXML",  "rcZAV",  "rcKFG = rcLastModule_v1_0",
};
// The null first entry makes RCExplain leave out the "within ... module" piece for module 0.
// Entries pair with kModuleNames by position, so both tables must keep the same order.
const char *const kModuleTexts[] = {
    nullptr,
    "runtime",
    "text",
    "container",
    "checksum",
    "file format detection",
    "file system",
    "process system",
    "transform",
    "database",
    "virtual database",
    "application support",
    "xml support",
    "zav",
    "configuration",
};

// Doubles as the object names for values 0 to 54, so an entry added here also moves the objects in
// kObjectNames up by one.
const char *const kTargetNames[] = {
    "rcNoTarg",   "rcArc",       "rcToc",        "rcTocEntry",   "rcArgv",
    "rcAttr",     "rcBarrier",   "rcBlob",       "rcBuffer",     "rcChar",
    "rcColumn",   "rcCondition", "rcCursor",     "rcDatabase",   "rcDirectory",
    "rcDoc",      "rcXmlDoc",    "rcFile",       "rcFileDesc",   "rcFileFormat",
    "rcFunction", "rcFormatter", "rcFunctParam", "rcHeader",     "rcIndex",
    "rcIterator", "rcLock",      "rcLog",        "rcMD5SumFmt",  "rcMemMap",
    "rcMetadata", "rcMgr",       "rcNamelist",   "rcNode",       "rcNumeral",
    "rcPagemap",  "rcPath",      "rcProcess",    "rcQueue",      "rcRWLock",
    "rcSchema",   "rcSemaphore", "rcStorage",    "rcString",     "rcTable",
    "rcThread",   "rcTimeout",   "rcToken",      "rcTree",       "rcTrie",
    "rcType",     "rcVector",    "rcDylib",      "rcExpression", "rcProduction = rcLastTarget_v1_0",
};
// The null entry 0 serves the target and the object field alike: RCExplain skips a piece whose
// text is null.
const char *const kTargetTexts[] = {
    nullptr,
    "archive file",
    "file system table of contents",
    "file table of contents entry",
    "argument list",
    "attribute",
    "barrier",
    "binary large object",
    "buffer",
    "character",
    "column",
    "condition",
    "cursor",
    "database",
    "directory",
    "document",
    "XML document",
    "file",
    "file descriptor",
    "file format",
    "function",
    "formatter",
    "function parameter",
    "header",
    "index",
    "iterator",
    "lock",
    "log",
    "MD5 sum file",
    "memory map",
    "metadata",
    "manager",
    "name list",
    "node",
    "numeral",
    "page map",
    "path",
    "process",
    "queue",
    "read/write lock",
    "schema",
    "semaphore",
    "storage",
    "string",
    "table",
    "thread",
    "timeout",
    "token",
    "tree",
    "trie",
    "type",
    "vector",
    "dynamic library",
    "expression",
    "schema production",
};

const char *const kContextNames[] = {
    "rcAllocating",
    "rcCasting",
    "rcConstructing",
    "rcDestroying",
    "rcReleasing",
    "rcAccessing",
    "rcListing",
    "rcVisiting",
    "rcResolving",
    "rcLocking",
    "rcUnlocking",
    "rcRenaming",
    "rcAliasing",
    "rcSelecting",
    "rcProjecting",
    "rcInserting",
    "rcRemoving",
    "rcClearing",
    "rcUpdating",
    "rcCreating",
    "rcOpening",
    "rcClosing",
    "rcResizing",
    "rcReading",
    "rcWriting",
    "rcCommitting",
    "rcReverting",
    "rcResetting",
    "rcPersisting",
    "rcFreezing",
    "rcCopying",
    "rcConcatenating",
    "rcFormatting",
    "rcPositioning",
    "rcPacking",
    "rcUnpacking",
    "rcEncoding",
    "rcDecoding",
    "rcValidating",
    "rcExecuting",
    "rcHuffmanCoding",
    "rcReindexing",
    "rcRegistering",
    "rcTokenizing",
    "rcParsing",
    "rcConverting",
    "rcSignaling",
    "rcWaiting",
    "rcAttaching",
    "rcDetaching",
    "rcLogging",
    "rcFPCoding",
    "rcMultiplexing",
    "rcClassifying",
    "rcSearching",
    "rcLoading",
    "rcEvaluating",
    "rcInflating",
    "rcFlushing = rcLastContext_v1_0",
};
// Value 0 has prose here, unlike in the module and target tables, so a long form of the code 44
// still ends in "while allocating".
const char *const kContextTexts[] = {
    "allocating",       "type-casting", "constructing", "destroying",
    "releasing",        "accessing",    "listing",      "visiting",
    "resolving",        "locking",      "unlocking",    "renaming",
    "aliasing",         "selecting",    "projecting",   "inserting",
    "removing",         "clearing",     "updating",     "creating",
    "opening",          "closing",      "resizing",     "reading",
    "writing",          "committing",   "reverting",    "resetting",
    "persisting",       "freezing",     "copying",      "concatenating",
    "formatting",       "positioning",  "packing",      "unpacking",
    "encoding",         "decoding",     "validating",   "executing",
    "Huffman coding",   "re-indexing",  "registering",  "tokenizing",
    "parsing",          "converting",   "signaling",    "waiting",
    "attaching",        "detaching",    "logging",      "floating point coding",
    "(de)multiplexing", "classifying",  "searching",    "loading",
    "evaluating",       "inflating",    "flushing",
};

// Objects of their own, from value 55 on.
const char *const kObjectNames[] = {
    "rcLink = ( int ) rcLastTarget_v1_1",
    "rcSelf",
    "rcParam",
    "rcOffset",
    "rcMemory",
    "rcName",
    "rcData",
    "rcFormat",
    "rcTransfer",
    "rcInterface",
    "rcId",
    "rcRange",
    "rcConstraint",
    "rcByteOrder",
    "rcMessage",
    "rcTag",
    "rcResources",
    "rcDirEntry",
    "rcArcHardLink",
    "rcRow",
    "rcLibrary",
    "rcItem = rcLastObject_v1_0",
    "rcMode",
};
// Entry i belongs to object 55 + i: "param" at index 2 is object 57.
const char *const kObjectTexts[] = {
    "symbolic link",
    "self",
    "param",
    "offset",
    "memory",
    "name",
    "data",
    "format",
    "transfer",
    "interface",
    "id",
    "range",
    "constraint",
    "byte order",
    "message",
    "tag",
    "system resources",
    "directory-toc entry",
    "archive hard link",
    "row",
    "loadable library",
    "item",
    "mode",
};

const char *const kStateNames[] = {
    "rcNoErr",
    "rcDone",
    "rcUnknown",
    "rcUnsupported",
    "rcUnexpected",
    "rcUnrecognized",
    "rcAmbiguous",
    "rcNull",
    "rcBadVersion",
    "rcDestroyed",
    "rcInvalid",
    "rcCorrupt",
    "rcIncorrect",
    "rcInconsistent",
    "rcBusy",
    "rcIncomplete",
    "rcInterrupted",
    "rcCanceled",
    "rcEmpty",
    "rcExhausted",
    "rcInsufficient",
    "rcExcessive",
    "rcViolated",
    "rcExists",
    "rcNotFound",
    "rcLocked",
    "rcUnlocked",
    "rcDetached",
    "rcDeadlock",
    "rcUnauthorized",
    "rcReadonly",
    "rcWriteonly",
    "rcNoPerm",
    "rcInPlaceNotAllowed",
    "rcTooShort",
    "rcTooLong",
    "rcTooBig",
    "rcDuplicate",
    "rcOutOfKDirectory",
    "rcIgnored",
    "rcOutofrange",
    "rcOpen = rcLastState_v1_0",
    "rcNotOpen",
    "rcUndefined",
};
// No entry is null, so RCExplain prints the state without the null check it makes for the object.
const char *const kStateTexts[] = {
    "no error",
    "done",
    "unknown",
    "unsupported",
    "unexpected",
    "unrecognized",
    "ambiguous",
    "NULL",
    "bad version",
    "destroyed",
    "invalid",
    "corrupt",
    "incorrect",
    "inconsistent",
    "busy",
    "incomplete",
    "interrupted",
    "canceled",
    "empty",
    "exhausted",
    "insufficient",
    "excessive",
    "violated",
    "exists",
    "not found",
    "locked",
    "unlocked",
    "detached",
    "deadlock",
    "unauthorized",
    "read-only",
    "write-only",
    "no permission",
    "update in-place prohibited",
    "too short",
    "too long",
    "too big",
    "duplicate",
    "path out of this KDirectory FS",
    "ignored",
    "out of range",
    "open",
    "not open",
    "undefined",
};

// The counts come from the name tables but bound the lookups in the prose tables too, which holds
// only while each pair has equal length.
constexpr uint32_t kModuleCount = sizeof kModuleNames / sizeof kModuleNames[0];
constexpr uint32_t kTargetCount = sizeof kTargetNames / sizeof kTargetNames[0];
constexpr uint32_t kContextCount = sizeof kContextNames / sizeof kContextNames[0];
constexpr uint32_t kOwnObjectCount = sizeof kObjectNames / sizeof kObjectNames[0];
// 55 values shared with the targets plus 23 of their own make 78, so object 60 is entry 60 - 55 =
// 5 of kObjectNames, "rcName".
constexpr uint32_t kObjectCount = kTargetCount + kOwnObjectCount;
constexpr uint32_t kStateCount = sizeof kStateNames / sizeof kStateNames[0];

// Both tables hold pointers, so equal byte sizes mean equal entry counts. A table that grows fails
// to compile until its number here is changed as well; the order of entries and their agreement
// with the header's enums are not checked.
static_assert(kModuleCount == 15 && sizeof kModuleTexts == sizeof kModuleNames);
static_assert(kTargetCount == 55 && sizeof kTargetTexts == sizeof kTargetNames);
static_assert(kContextCount == 59 && sizeof kContextTexts == sizeof kContextNames);
static_assert(kObjectCount == 78 && sizeof kObjectTexts == sizeof kObjectNames);
static_assert(kStateCount == 44 && sizeof kStateTexts == sizeof kStateNames);

// Length of an enumerator's name within its table string.
size_t NameLength(const char *entry) {
    // "rcKFG = rcLastModule_v1_0" has its first blank at offset 5, so the length is 5 and the
    // alias is left out.
    const char *blank = std::strchr(entry, ' ');
    return blank != nullptr ? static_cast<size_t>(blank - entry) : std::strlen(entry);
}

// Appends into a bounded buffer, tracking the length of the whole text.
struct TextSink {
    char *dst;
    // Zero means dst is not touched, which is what allows a null dst.
    size_t dsize;
    // Length the text would have without a limit, so it may grow past dsize.
    size_t len = 0;

    void Put(const char *text, size_t n) {
        // Once len reaches dsize the copying stops but the counting goes on. The test also keeps
        // dsize - len from wrapping below zero.
        if (len < dsize) {
            size_t room = dsize - len;
            std::memcpy(dst + len, text, n < room ? n : room);
        }
        len += n;
    }
    void Put(const char *text) { Put(text, std::strlen(text)); }
    void PutName(const char *entry) { Put(entry, NameLength(entry)); }
    // Must follow the last Put, since pieces are copied without a NUL and may fill the buffer. A
    // cut text gives up its last byte: with 8 bytes, "RC(rcDB," becomes "RC(rcDB".
    void Finish() {
        if (dsize == 0) return;
        dst[len < dsize ? len : dsize - 1] = '\0';
    }
};

// Object 0 yields "rcNoTarg", because it reads the target table; RCFormatNames handles that value
// before calling here.
const char *ObjectName(uint32_t object) {
    if (object >= kObjectCount) return "<INVALID-OBJECT>";
    return object < kTargetCount ? kTargetNames[object] : kObjectNames[object - kTargetCount];
}

const char *ObjectText(uint32_t object) {
    if (object >= kObjectCount) return "<INVALID-OBJECT>";
    return object < kTargetCount ? kTargetTexts[object] : kObjectTexts[object - kTargetCount];
}

// Appends one printf-style piece; false when it did not fit with room for a NUL.
bool AppendPiece(char *dst, size_t dsize, size_t &count, const char *fmt, const char *a,
                 const char *b) {
    // Keeps the subtraction below from wrapping, and refuses a zero dsize before dst is used, so
    // dst may be null then.
    if (count >= dsize) return false;
    size_t room = dsize - count;
    // fmt must take one string when b is null and two otherwise.
    int n = b == nullptr ? std::snprintf(dst + count, room, fmt, a)
                         : std::snprintf(dst + count, room, fmt, a, b);
    // snprintf returns the length it wanted without the NUL, so a result equal to room is already
    // one byte too long. On failure count stays where it was, though a cut piece may be left in
    // dst.
    if (n < 0 || static_cast<size_t>(n) >= room) return false;
    count += static_cast<size_t>(n);
    return true;
}

}  // namespace

// These lookups return constant strings, with nothing for the caller to free. In the text variants
// null means a known value without prose, while a value past the table gives the bracketed
// placeholder.
const char *RCModuleName(uint32_t v) {
    return v < kModuleCount ? kModuleNames[v] : "<INVALID-MODULE>";
}
const char *RCModuleText(uint32_t v) {
    return v < kModuleCount ? kModuleTexts[v] : "<INVALID-MODULE>";
}
const char *RCTargetName(uint32_t v) {
    return v < kTargetCount ? kTargetNames[v] : "<INVALID-TARGET>";
}
const char *RCTargetText(uint32_t v) {
    return v < kTargetCount ? kTargetTexts[v] : "<INVALID-TARGET>";
}
const char *RCContextName(uint32_t v) {
    return v < kContextCount ? kContextNames[v] : "<INVALID-CONTEXT>";
}
const char *RCContextText(uint32_t v) {
    return v < kContextCount ? kContextTexts[v] : "<INVALID-CONTEXT>";
}
const char *RCObjectName(uint32_t v) {
    return ObjectName(v);
}
const char *RCObjectText(uint32_t v) {
    return ObjectText(v);
}
const char *RCStateName(uint32_t v) {
    return v < kStateCount ? kStateNames[v] : "<INVALID-STATE>";
}
const char *RCStateText(uint32_t v) {
    return v < kStateCount ? kStateTexts[v] : "<INVALID-STATE>";
}

size_t RCFormatNames(RC rc, char *dst, size_t dsize) {
    // A null dst gets zero capacity, so a call can merely measure the text.
    TextSink out{dst, dst != nullptr ? dsize : 0};
    // Without this branch zero would print all five fields, since 0 is a valid index in each
    // table.
    if (rc == 0) {
        out.Put("RC(rcNoErr)");
        out.Finish();
        return out.len;
    }
    const uint32_t mod = GetRCModule(rc), targ = GetRCTarget(rc), ctx = GetRCContext(rc),
                   obj = GetRCObject(rc), state = GetRCState(rc);
    out.Put("RC(");
    out.PutName(mod < kModuleCount ? kModuleNames[mod] : "INVALID");
    out.Put(",");
    out.PutName(targ < kTargetCount ? kTargetNames[targ] : "INVALID");
    out.Put(",");
    out.PutName(ctx < kContextCount ? kContextNames[ctx] : "INVALID");
    out.Put(",");
    // Zero is tested first because ObjectName would return "rcNoTarg" for it.
    out.PutName(obj == 0 ? "rcNoObj" : obj < kObjectCount ? ObjectName(obj) : "INVALID");
    out.Put(",");
    out.PutName(state < kStateCount ? kStateNames[state] : "INVALID");
    out.Put(")");
    out.Finish();
    return out.len;
}

// Returns 0 for the numeric fallback too, so the result does not tell the caller which text it
// got. num_writ may be null.
RC RCExplain(RC rc, char *dst, size_t dsize, size_t *num_writ, int form) {
    if (dst == nullptr) dsize = 0;
    const bool long_form = form == 2;
    const uint32_t mod = GetRCModule(rc), targ = GetRCTarget(rc), ctx = GetRCContext(rc),
                   obj = GetRCObject(rc), state = GetRCState(rc);
    size_t count = 0;
    bool fits = true;

    // In the short form success is an empty string, and it returns 0 even with no buffer; the long
    // form goes on and gives "no error".
    if (rc == 0 && !long_form) {
        if (dsize > 0) dst[0] = '\0';
        if (num_writ != nullptr) *num_writ = 0;
        return 0;
    }

    // A piece that comes first gets no leading blank, as happens to the state when the object is
    // 0.
    auto sep = [&count]() { return count > 0 ? " " : ""; };
    const char *obj_text = ObjectText(obj);
    if (obj_text != nullptr) fits = AppendPiece(dst, dsize, count, "%s", obj_text, nullptr);
    // After a failed piece the later ones must be skipped: count did not move, so a shorter piece
    // could still fit and leave a sentence with a gap.
    if (fits) fits = AppendPiece(dst, dsize, count, "%s%s", sep(), RCStateText(state));
    // Zero is kept out because its context field would otherwise read as "while allocating".
    if (fits && long_form && rc != 0) {
        const char *ctx_text = RCContextText(ctx);
        const char *targ_text = RCTargetText(targ);
        if (ctx_text != nullptr) {
            fits = AppendPiece(dst, dsize, count, "%swhile %s", sep(), ctx_text);
            // The context is already in place, so the blank is fixed instead of coming from sep().
            if (fits && targ_text != nullptr)
                fits = AppendPiece(dst, dsize, count, "%s%s", " ", targ_text);
        } else if (targ_text != nullptr) {
            fits = AppendPiece(dst, dsize, count, "%swhile acting upon %s", sep(), targ_text);
        }
    }
    if (fits && long_form) {
        const char *mod_text = RCModuleText(mod);
        if (mod_text != nullptr)
            fits = AppendPiece(dst, dsize, count, "%swithin %s module", sep(), mod_text);
    }

    if (fits) {
        if (num_writ != nullptr) *num_writ = count;
        return 0;
    }

    // Something did not fit: fall back to the numeric form from the start.
    char numeric[64];
    // The largest field values give "rc = 31.63.127.255.63", 21 characters, so the local buffer
    // does not cut the text.
    int n =
        std::snprintf(numeric, sizeof numeric, "rc = %u.%u.%u.%u.%u", mod, targ, ctx, obj, state);
    size_t len = n > 0 ? static_cast<size_t>(n) : 0;
    // Strictly less leaves a byte for the NUL, which len + 1 copies: "rc = 9.10.20.17.24" has 18
    // characters and needs 19 bytes.
    if (len < dsize) {
        std::memcpy(dst, numeric, len + 1);
        if (num_writ != nullptr) *num_writ = len;
        return 0;
    }
    // dsize is at most len here, so the copy stays inside numeric. dst gets no NUL in this case,
    // and the reader must go by the byte count.
    if (dsize > 0) std::memcpy(dst, numeric, dsize);
    if (num_writ != nullptr) *num_writ = dsize;
    // Describes the lack of room, not the rc passed in.
    return RC(rcRuntime, rcLog, rcLogging, rcBuffer, rcInsufficient);
}

RC RCExplainLong(RC rc, char *dst, size_t dsize, size_t *num_writ) {
    return RCExplain(rc, dst, dsize, num_writ, 2);
}
