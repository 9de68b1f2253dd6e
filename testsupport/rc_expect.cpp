/*
 * Formats a result code into a local buffer and returns it as a string.
 */
#include "testsupport/rc_expect.h"

std::string RCNamesText(RC rc) {
    char text[256];
    RCFormatNames(rc, text, sizeof text);
    return text;
}
