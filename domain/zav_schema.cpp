/*
 * Makes a fresh schema from the engine manager and parses the domain text into it; the caller owns
 * the result, and a failed parse releases the unfinished schema and leaves *schema null.
 */
#include "domain/zav_schema.h"

#include "domain/zav_schema_text.h"

RC ZAVSchemaMakeFromText(VSchema **schema, const WEXManager *mgr, const char *text, size_t bytes) {
    if (schema == nullptr) return RC(rcWEX, rcMgr, rcCreating, rcParam, rcNull);
    *schema = nullptr;
    if (mgr == nullptr) return RC(rcWEX, rcMgr, rcCreating, rcSelf, rcNull);
    VSchema *made = nullptr;
    RC rc = WEXManagerMakeSchema(mgr, &made);
    if (rc != 0) return rc;
    rc = VSchemaParseText(made, "zav-schema", text, bytes);
    if (rc != 0) {
        VSchemaRelease(made);
        return rc;
    }
    *schema = made;
    return 0;
}

RC ZAVSchemaMake(VSchema **schema, const WEXManager *mgr) {
    return ZAVSchemaMakeFromText(schema, mgr, ZAVSchemaText, ZAVSchemaTextSize);
}
