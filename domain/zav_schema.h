// The domain schema: the embedded text parsed into a fresh child of an engine
// manager's root schema.
#pragma once

#include <cstddef>

#include "engine/manager.h"
#include "runtime/rc.h"
#include "schema/schema.h"

RC ZAVSchemaMake(VSchema **schema, const WEXManager *mgr);

// The same over any text, under the same source name; the tests give it
// damaged copies.
RC ZAVSchemaMakeFromText(VSchema **schema, const WEXManager *mgr, const char *text, size_t bytes);
