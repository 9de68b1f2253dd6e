// A writer for the output channels and the log that keeps what it is given:
// in whole or one byte per call, or it stalls, or it fails.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/rc.h"

struct Capture {
    enum Mode { kWhole, kOneByte, kNoProgress, kFail } mode = kWhole;
    RC fail_rc = RC(rcFS, rcFile, rcWriting, rcTransfer, rcUnknown);
    std::string text;
    int calls = 0;
};

// A WriterFn; data is the Capture.
RC CaptureWrite(void *data, const char *buffer, size_t bytes, size_t *num_writ);
