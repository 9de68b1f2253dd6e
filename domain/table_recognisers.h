// Recognisers of the older table layouts, which store no schema: each looks
// at a physical table and its metadata and says whether the table has its
// layout. The engine links them by name from the "__untyped" member of the
// domain schema's legacy table declarations and asks them in declaration
// order. They never fail and never log; anything unreadable answers no.
#pragma once

#include "platform/export.h"

struct KTable;
struct KMetadata;

ZAV_EXPORT bool ORVA_ZAV__454__untyped_0(const KTable *tbl, const KMetadata *meta);
ZAV_EXPORT bool ORVA_ZAV__454__untyped_1_2a(const KTable *tbl, const KMetadata *meta);
ZAV_EXPORT bool ORVA_ZAV__454__untyped_1_2b(const KTable *tbl, const KMetadata *meta);
ZAV_EXPORT bool ORVA_ZAV_Illumina_untyped_0a(const KTable *tbl, const KMetadata *meta);
ZAV_EXPORT bool ORVA_ZAV_Illumina_untyped_0b(const KTable *tbl, const KMetadata *meta);
ZAV_EXPORT bool ORVA_ZAV_Illumina_untyped_1a(const KTable *tbl, const KMetadata *meta);
ZAV_EXPORT bool ORVA_ZAV_Illumina_untyped_1b(const KTable *tbl, const KMetadata *meta);
ZAV_EXPORT bool ORVA_ZAV_ABI_untyped_1(const KTable *tbl, const KMetadata *meta);
