/*
 * Appends what it is given to a Capture and answers as the Capture's mode dictates. Calls are
 * counted in every mode, failures included, and num_writ may be null.
 */
#include "testsupport/capture_writer.h"

RC CaptureWrite(void *data, const char *buffer, size_t bytes, size_t *num_writ) {
    auto *c = static_cast<Capture *>(data);
    ++c->calls;
    size_t taken = 0;
    switch (c->mode) {
    case Capture::kWhole:
        taken = bytes;
        break;
    case Capture::kOneByte:
        taken = bytes > 0 ? 1 : 0;
        break;
    // Reports success with 0 bytes taken, so the caller sees neither an error nor progress.
    case Capture::kNoProgress:
        break;
    case Capture::kFail:
        if (num_writ != nullptr) *num_writ = 0;
        return c->fail_rc;
    }
    if (num_writ != nullptr) *num_writ = taken;
    c->text.append(buffer, taken);
    return 0;
}
