// Single-file archives of a directory tree for tests: the 24-byte header and
// the persisted table of contents laid out by the archive directory's own
// writer, then every member's bytes at the offset that layout gives it.
#pragma once

#include <cstdint>
#include <string>

// Writes the archive of the tree at src to out; false when the archive
// directory fails (what failed goes to *error).
bool TestWriteSingleFileArchive(const std::string &src, const std::string &out, uint32_t alignment,
                                std::string *error);
