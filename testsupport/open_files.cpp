/*
 * Counts the entries of /proc/self/fd. The descriptor opened for the listing is among them, so
 * compare two counts instead of reading one alone.
 */
#include "testsupport/open_files.h"

#include <filesystem>

size_t TestOpenDescriptorCount() {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}
