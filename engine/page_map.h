// PageMap: the row layout of a blob. Rows are run-length coded twice: runs of
// rows of one length (length[m], length-run[m]) and runs of rows that share
// one stored data record (data-run[n]); the records lie one after another in
// the blob's data, each as long as its rows.
//
// Serialized form:
//   byte 0: bits 0-1 variant, bit 2 set when the arrays are raw-deflated
//   then unsigned varints by variant (the row count comes from the blob):
//     0  one length, no record repeated   L
//     1  one length, records repeated     L, n, then data-run[n]
//     2  several lengths, no repeats      m, then length[m], length-run[m]
//     3  several lengths, repeats         m, n, then length[m], length-run[m], data-run[n]
//   The arrays after the counts are varints, deflated as one raw stream when
//   bit 2 is set.
#pragma once

#include <cstdint>

#include "runtime/bit_buffer.h"
#include "runtime/rc.h"
#include "runtime/refcount.h"

struct PageMap {
    // Arrays in cstorage: length[reserve_leng], length-run[reserve_leng], data-run[reserve_data].
    uint32_t *length;
    uint32_t *leng_run;
    uint32_t *data_run;
    uint32_t leng_recs;  // m
    uint32_t data_recs;  // n
    uint32_t row_count;
    uint32_t reserve_leng;
    uint32_t reserve_data;
    // Per-row tables in estorage, built lazily for the whole map.
    uint32_t *first_elem;
    uint32_t *rows_left;
    uint32_t *row_length;
    uint32_t expanded;  // rows the tables cover
    // The runs as they stand cannot be expanded: every later lookup fails at
    // once instead of rebuilding the tables for every row asked.
    bool expand_failed;
    BitBuffer cstorage;
    BitBuffer estorage;
    RefCount refcount;
};

// Walks a map by rows; advancing by the rows left in the current record goes
// from one data record to the next.
struct PageMapIterator {
    uint32_t end_row;
    uint32_t cur_row;
    const uint32_t *length;
    const uint32_t *first_elem;
    const uint32_t *rows_left;
    uint8_t kind;  // 0 one shared record, 1 one length no repeats, 2 tables one length, 3 tables
};

RC PageMapNew(PageMap **out, uint32_t reserve);
RC PageMapNewFixedRowLength(PageMap **out, uint32_t rows, uint64_t row_length);
RC PageMapNewSingle(PageMap **out, uint64_t rows, uint64_t row_length);
RC PageMapAddRef(const PageMap *self);
RC PageMapRelease(const PageMap *self);

RC PageMapAppendRows(PageMap *self, uint64_t row_length, uint64_t count, bool same_as_last);

uint32_t PageMapFindRow(const PageMap *self, uint32_t row, uint32_t *first_elem);
uint32_t PageMapLastRowLength(const PageMap *self);
uint32_t PageMapSimpleRowLength(const PageMap *self);
bool PageMapHasData(const PageMap *self);
uint32_t PageMapSingleRecordRows(const PageMap *self);

RC PageMapIteratorInit(const PageMap *self, PageMapIterator *iter, uint32_t first_row,
                       uint32_t count, bool all_rows);
inline uint32_t PageMapIteratorRowLength(const PageMapIterator *iter) {
    return iter->kind == 3 ? iter->length[iter->cur_row] : iter->length[0];
}
inline uint32_t PageMapIteratorFirstElem(const PageMapIterator *iter) {
    switch (iter->kind) {
    case 0:
        return 0;
    case 1:
        return iter->length[0] * iter->cur_row;
    default:
        return iter->first_elem[iter->cur_row];
    }
}
inline uint32_t PageMapIteratorRepeatCount(const PageMapIterator *iter) {
    switch (iter->kind) {
    case 0:
        return iter->end_row - iter->cur_row;
    case 1:
        return 1;
    default:
        return iter->rows_left[iter->cur_row];
    }
}
inline bool PageMapIteratorAdvance(PageMapIterator *iter, uint32_t rows) {
    if (uint64_t(iter->cur_row) + rows >= iter->end_row) return false;
    iter->cur_row += rows;
    return true;
}

// out gets the serialized map at byte position pos (grown as needed); size is
// the number of bytes written.
RC PageMapSerialize(const PageMap *self, BitBuffer *out, uint64_t pos, uint64_t *size);
RC PageMapDeserialize(PageMap **out, const void *bytes, uint64_t size, uint64_t rows);
