// The parse callback that fills a KToc from a tar archive: V7, POSIX ustar
// and GNU headers, GNU long names and links, GNU sparse members with their
// extension blocks. The archive is walked through a mapped window, so only
// the pages that hold headers are touched.
//
// Header block (512 bytes), the fields read:
//   0 name[100]  100 mode[8]  124 size[12]  136 mtime[12]  148 chksum[8]
//   156 typeflag  157 linkname[100]  257 magic[6] version[2]
//   345 prefix[155] (POSIX ustar only)
//   GNU sparse ('S'): 386 four (offset[12], size[12]) pairs, 482 isextended,
//   483 realsize[12]; each extension block holds 21 pairs from 0 and its
//   isextended byte at 504.
// Numbers: octal text, base-64 after '+', or base-256 after 0x80.
#pragma once

#include "fs/directory.h"
#include "fs/toc.h"
#include "runtime/rc.h"

// The filter is not used.
RC KTocParseTar(KToc *self, const void *kfile, KDirectoryListFilter filter, void *filter_data);
