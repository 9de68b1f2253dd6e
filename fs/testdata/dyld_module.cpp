// A library for the loader tests: each copy exports the same C name as the
// test program and tells which module it is.
#include "platform/export.h"

ZAV_EXPORT const char *zav_fs_test_which() {
    return ZAV_FS_TEST_MODULE;
}
