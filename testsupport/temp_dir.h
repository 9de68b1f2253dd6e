// A fresh directory under the system's temporary directory for one test,
// removed with everything in it (read-only entries included) when the object
// goes. Paths stay short so
// that they fit the directory layer's limits.
#pragma once

#include <string>

class TestTempDir {
public:
    TestTempDir();
    ~TestTempDir();
    TestTempDir(const TestTempDir &) = delete;
    TestTempDir &operator=(const TestTempDir &) = delete;

    const std::string &path() const { return path_; }
    // path() + "/" + rel
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};
