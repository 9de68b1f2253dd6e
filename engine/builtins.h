// The engine's own schema functions, handed to the root linker as a table
// of rows {descriptor function, fully qualified name} in a fixed order.
#pragma once

#include <cstdint>

#include "engine/transform_protocol.h"
#include "runtime/rc.h"
#include "schema/linker.h"

// The built-in table in linker order. The metadata, index and cursor
// parameter readers join it with the tables and cursors they read.
const VLinkerIntrinsic *WEXBuiltinTable(uint32_t *count);

// Enters the built-in table into the root linker.
RC WEXLinkerAddBuiltins(VLinker *linker);

// Descriptor functions: each fills {NULL, NULL, factory, 0x01000000}.
RC WEXCastDescribe(VFactoryDescriptor *desc);
RC WEXRedimensionDescribe(VFactoryDescriptor *desc);
RC WEXRowIdDescribe(VFactoryDescriptor *desc);
RC WEXRowLenDescribe(VFactoryDescriptor *desc);
RC WEXFixedRowLenDescribe(VFactoryDescriptor *desc);
RC WEXSelectDescribe(VFactoryDescriptor *desc);
RC WEXCompareDescribe(VFactoryDescriptor *desc);
RC WEXNoCompareDescribe(VFactoryDescriptor *desc);
RC WEXRangeValidateDescribe(VFactoryDescriptor *desc);
RC WEXMergeDescribe(VFactoryDescriptor *desc);
RC WEXSplitDescribe(VFactoryDescriptor *desc);
RC WEXHelloDescribe(VFactoryDescriptor *desc);
RC WEXMetaReadDescribe(VFactoryDescriptor *desc);
RC WEXMetaValueDescribe(VFactoryDescriptor *desc);
RC WEXMetaAttrReadDescribe(VFactoryDescriptor *desc);
RC WEXIdxTextProjectDescribe(VFactoryDescriptor *desc);
RC WEXIdxTextLookupDescribe(VFactoryDescriptor *desc);
RC WEXParameterReadDescribe(VFactoryDescriptor *desc);

// Legacy varint of the older merged layout: most significant 7-bit groups
// first; the last byte has bit 7 set, bit 6 the sign and 6 low value bits.
// field_bits (8, 16, 32, 64) bounds the bytes taken.
RC WEXLegacyVarintDecode(int64_t *value, const uint8_t **cursor, const uint8_t *end,
                         uint32_t field_bits);
