/*
 * Builds a whole archive of a directory tree in memory and then writes it in one go. The tree is
 * opened as an archive directory, whose persisted header and table of contents give the start of
 * the image, its total size and where the data begins. Each regular file is then copied to its
 * locator within the data. Nothing is written unless every file was placed.
 */
#include "testing/archive_writer.h"

#include <filesystem>

#include "fs/arc_dir.h"
#include "fs/arc_header.h"
#include "fs/sys_dir.h"
#include "fs/toc.h"
#include "testing/table_writer.h"

namespace fs = std::filesystem;

bool TestWriteSingleFileArchive(const std::string &src, const std::string &out, uint32_t alignment,
                                std::string *error) {
    KDirectory *cwd = nullptr;
    if (KDirectoryMakeCurrent(&cwd) != 0) {
        *error = "no current directory";
        return false;
    }
    const KDirectory *tree = nullptr;
    bool ok = false;
    std::string abs = fs::absolute(src).string();
    if (KArcDirOpen(cwd, &tree, false, abs.c_str(), ktocArchiveDirectory, KTocParseKDir, nullptr,
                    nullptr) != 0) {
        *error = "the tree does not open as an archive directory";
    } else {
        const KArcDir *arc = nullptr;
        const void *header = nullptr;
        size_t header_size = 0;
        uint64_t total = 0;
        if (KArcDirCast(tree, &arc) != 0 ||
            KArcDirPersist(arc, &header, &header_size, &total, alignment, nullptr) != 0) {
            *error = "the layout failed";
        } else {
            uint64_t data_offset = KArcHeaderDataOffset(header);
            std::string image(static_cast<const char *>(header), header_size);
            // Bytes that no member covers stay zero.
            image.resize(static_cast<size_t>(total), '\0');
            ok = true;
            for (const fs::directory_entry &e : fs::recursive_directory_iterator(src)) {
                if (!e.is_regular_file()) continue;
                std::string rel = fs::relative(e.path(), src).string();
                uint64_t locator = 0;
                // The name is passed through %s so that a percent sign in it is not read as a
                // format.
                if (KDirectoryFileLocator(tree, &locator, "%s", rel.c_str()) != 0) {
                    *error = "no locator for " + rel;
                    ok = false;
                    break;
                }
                std::string bytes = TestReadFile(e.path().string());
                // Replaces as many bytes as it puts in: a data offset of 64 and a locator of 16
                // place the member at byte 80.
                image.replace(static_cast<size_t>(data_offset + locator), bytes.size(), bytes);
            }
            if (ok) TestWriteFile(out, image);
        }
        if (arc != nullptr) KDirectoryRelease(&arc->dad);
        KDirectoryRelease(tree);
    }
    KDirectoryRelease(cwd);
    return ok;
}
