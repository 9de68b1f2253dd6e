/*
 * Claims a directory under a random name and deletes the whole tree when the object goes. The
 * constructor throws when it cannot create one; the destructor ignores file system errors.
 */
#include "testsupport/temp_dir.h"

#include <filesystem>
#include <random>

TestTempDir::TestTempDir() {
    std::random_device rd;
    std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        std::filesystem::path p = base / ("zt" + std::to_string(rd() % 100000000u));
        std::error_code ec;
        // False without an error means the directory already exists. Another name is drawn then,
        // since adopting it would let the destructor delete someone else's files.
        if (std::filesystem::create_directory(p, ec)) {
            path_ = p.string();
            return;
        }
        if (ec) throw std::filesystem::filesystem_error("temporary directory", p, ec);
    }
}

TestTempDir::~TestTempDir() {
    // Tests of permissions leave read-only entries behind: make them
    // removable first.
    std::error_code ec;
    // A directory is visited before it is opened for descent, so the permissions added here let
    // the next increment enter it.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        // Changing permissions follows links and could alter a target outside this tree.
        if (!it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ec);
}
