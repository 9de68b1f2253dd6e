// Definitions for db_test_util.h, linked into the test program.
#include "db/db_test_util.h"


std::string DbRcText(RC rc) {
    if (rc == 0) return "0";
    char buf[256];
    size_t n = RCFormatNames(rc, buf, sizeof buf);
    // A length that does not fit is cut to the buffer less its last byte: 300 gives 255
    // characters.
    return std::string(buf, n < sizeof buf ? n : sizeof buf - 1);
}

RC DbTest::ReadRow(const KColumn *col, int64_t id, std::string *payload) {
    payload->clear();
    const KColumnBlob *blob = nullptr;
    if (RC rc = KColumnOpenBlobRead(col, &blob, id)) return rc;
    uint32_t num = 0, remaining = 0;
    // Reading into no buffer first leaves the payload's size in remaining, which sizes the string
    // for the second read.
    RC rc = KColumnBlobRead(blob, 0, nullptr, 0, &num, &remaining);
    std::string buf(remaining, '\0');
    if (rc == 0 && remaining > 0) rc = KColumnBlobRead(blob, 0, buf.data(), remaining, &num, &remaining);
    if (rc == 0) *payload = buf.substr(0, num);
    KColumnBlobRelease(blob);
    return rc;
}
