// Result codes: a 32-bit value of five packed enumerations
//   module (bits 31..27) | target (26..21) | context (20..14) | object (13..6) | state (5..0)
// Zero is success. Codes are built with RC(...) from constants at the place of
// failure and printed in a names form ("RC(rcDB,rcColumn,...)") or as prose.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t RC;

enum RCModule {
    rcExe,
    rcRuntime,
    rcText,
    rcCont,
    rcCS,
    rcFF,
    rcFS,
    rcPS,
    rcXF,
    rcDB,
    rcWEX,
    rcApp,
    rcXML,
    rcZAV,
    rcKFG,
    rcLastModule_v1_0 = rcKFG,
};

enum RCTarget {
    rcNoTarg,
    rcArc,
    rcToc,
    rcTocEntry,
    rcArgv,
    rcAttr,
    rcBarrier,
    rcBlob,
    rcBuffer,
    rcChar,
    rcColumn,
    rcCondition,
    rcCursor,
    rcDatabase,
    rcDirectory,
    rcDoc,
    rcXmlDoc,
    rcFile,
    rcFileDesc,
    rcFileFormat,
    rcFunction,
    rcFormatter,
    rcFunctParam,
    rcHeader,
    rcIndex,
    rcIterator,
    rcLock,
    rcLog,
    rcMD5SumFmt,
    rcMemMap,
    rcMetadata,
    rcMgr,
    rcNamelist,
    rcNode,
    rcNumeral,
    rcPagemap,
    rcPath,
    rcProcess,
    rcQueue,
    rcRWLock,
    rcSchema,
    rcSemaphore,
    rcStorage,
    rcString,
    rcTable,
    rcThread,
    rcTimeout,
    rcToken,
    rcTree,
    rcTrie,
    rcType,
    rcVector,
    rcDylib,
    rcExpression,
    rcProduction,
    rcLastTarget_v1_0 = rcProduction,
};

enum RCContext {
    rcAllocating,
    rcCasting,
    rcConstructing,
    rcDestroying,
    rcReleasing,
    rcAccessing,
    rcListing,
    rcVisiting,
    rcResolving,
    rcLocking,
    rcUnlocking,
    rcRenaming,
    rcAliasing,
    rcSelecting,
    rcProjecting,
    rcInserting,
    rcRemoving,
    rcClearing,
    rcUpdating,
    rcCreating,
    rcOpening,
    rcClosing,
    rcResizing,
    rcReading,
    rcWriting,
    rcCommitting,
    rcReverting,
    rcResetting,
    rcPersisting,
    rcFreezing,
    rcCopying,
    rcConcatenating,
    rcFormatting,
    rcPositioning,
    rcPacking,
    rcUnpacking,
    rcEncoding,
    rcDecoding,
    rcValidating,
    rcExecuting,
    rcHuffmanCoding,
    rcReindexing,
    rcRegistering,
    rcTokenizing,
    rcParsing,
    rcConverting,
    rcSignaling,
    rcWaiting,
    rcAttaching,
    rcDetaching,
    rcLogging,
    rcFPCoding,
    rcMultiplexing,
    rcClassifying,
    rcSearching,
    rcLoading,
    rcEvaluating,
    rcInflating,
    rcFlushing,
    rcLastContext_v1_0 = rcFlushing,
};

// Objects 1..54 are the targets of the same value; these follow them.
enum RCObject {
    rcNoObj,
    rcLastTarget_v1_1 = rcLastTarget_v1_0,
    rcLink,
    rcSelf,
    rcParam,
    rcOffset,
    rcMemory,
    rcName,
    rcData,
    rcFormat,
    rcTransfer,
    rcInterface,
    rcId,
    rcRange,
    rcConstraint,
    rcByteOrder,
    rcMessage,
    rcTag,
    rcResources,
    rcDirEntry,
    rcArcHardLink,
    rcRow,
    rcLibrary,
    rcItem,
    rcMode,
    rcLastObject_v1_0 = rcItem,
};

enum RCState {
    rcNoErr,
    rcDone,
    rcUnknown,
    rcUnsupported,
    rcUnexpected,
    rcUnrecognized,
    rcAmbiguous,
    rcNull,
    rcBadVersion,
    rcDestroyed,
    rcInvalid,
    rcCorrupt,
    rcIncorrect,
    rcInconsistent,
    rcBusy,
    rcIncomplete,
    rcInterrupted,
    rcCanceled,
    rcEmpty,
    rcExhausted,
    rcInsufficient,
    rcExcessive,
    rcViolated,
    rcExists,
    rcNotFound,
    rcLocked,
    rcUnlocked,
    rcDetached,
    rcDeadlock,
    rcUnauthorized,
    rcReadonly,
    rcWriteonly,
    rcNoPerm,
    rcInPlaceNotAllowed,
    rcTooShort,
    rcTooLong,
    rcTooBig,
    rcDuplicate,
    rcOutOfKDirectory,
    rcIgnored,
    rcOutofrange,
    rcOpen,
    rcNotOpen,
    rcUndefined,
    rcLastState_v1_0 = rcOpen,
};

// RC(module, target, context, object, state) builds a code. With a single
// argument the macro stands for the type itself, so declarations such as
// `RC (*whack)(KFile *self)` in function tables read naturally.
#define ZAV_RC_MAKE(mod, targ, ctx, obj, state)                                      \
    ((RC)((static_cast<uint32_t>(mod) << 27) | (static_cast<uint32_t>(targ) << 21) | \
          (static_cast<uint32_t>(ctx) << 14) | (static_cast<uint32_t>(obj) << 6) |   \
          static_cast<uint32_t>(state)))
#define ZAV_RC_TYPE(declarator) RC(declarator)
#define ZAV_RC_PICK(a1, a2, a3, a4, a5, chosen, ...) chosen
#define RC(...) ZAV_RC_PICK(__VA_ARGS__, ZAV_RC_MAKE, , , , ZAV_RC_TYPE, )(__VA_ARGS__)

constexpr uint32_t GetRCModule(RC rc) {
    return rc >> 27;
}
constexpr uint32_t GetRCTarget(RC rc) {
    return (rc >> 21) & 0x3f;
}
constexpr uint32_t GetRCContext(RC rc) {
    return (rc >> 14) & 0x7f;
}
constexpr uint32_t GetRCObject(RC rc) {
    return (rc >> 6) & 0xff;
}
constexpr uint32_t GetRCState(RC rc) {
    return rc & 0x3f;
}

// Per-field lookups for log fields: names give the table string whole (alias
// included), texts give the prose or NULL where there is none.
const char *RCModuleName(uint32_t module);
const char *RCModuleText(uint32_t module);
const char *RCTargetName(uint32_t target);
const char *RCTargetText(uint32_t target);
const char *RCContextName(uint32_t context);
const char *RCContextText(uint32_t context);
const char *RCObjectName(uint32_t object);
const char *RCObjectText(uint32_t object);
const char *RCStateName(uint32_t state);
const char *RCStateText(uint32_t state);

// Prose of an rc: form 2 is the long form, 0 and 1 the short one.
RC RCExplain(RC rc, char *dst, size_t dsize, size_t *num_writ, int form);
RC RCExplainLong(RC rc, char *dst, size_t dsize, size_t *num_writ);

// The names form "RC(module,target,context,object,state)" (or "RC(rcNoErr)")
// into dst, NUL-terminated when it fits; returns the length of the whole text.
// The formatter's %R conversion prints this.
size_t RCFormatNames(RC rc, char *dst, size_t dsize);
