// A test library: every copy exports the same name and tells which it is.
#include <cstring>

#include "platform/export.h"

ZAV_EXPORT const char *zav_test_module_name() {
    return ZAV_TEST_MODULE_NAME;
}

// Uses the C library, so its symbols are among this module's dependencies.
ZAV_EXPORT size_t zav_test_module_length() {
    return std::strlen(ZAV_TEST_MODULE_NAME);
}
