// TEMPORARY: the table dump is not built yet. Until it is, DumpRun refuses
// every table with an error instead of printing anything.
#include "runtime/log.h"
#include "tool/dump_main.h"

RC DumpRun(const DumpParams *) {
    const RC rc = RC(rcExe, rcTable, rcReading, rcFunction, rcUnsupported);
    LogAppRc(LogLevelErr, rc, "dumping tables is not available yet");
    return rc;
}
