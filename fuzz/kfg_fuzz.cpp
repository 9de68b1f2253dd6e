// ".kfg" text loaded into an empty configuration, then every path the text
// names (the left side of each line) opened and its value read in small
// pieces, with its attributes.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "fs/config/config.h"
#include "fuzz/fuzz_support.h"

namespace {

// Feeds the same bytes in twice: first as a file loaded into a configuration made over an empty
// directory, then line by line as a list of paths to look up. ReadNode does each lookup and
// returns quietly when the path does not open. The lookups run whatever the load returned, and
// both loops are bounded, by kMaxItems lines and kMaxOutputBytes per value.
void ReadNode(const KConfig *cfg, const std::string &path) {
    const KConfigNode *node = nullptr;
    if (KConfigOpenNodeRead(cfg, &node, "%s", path.c_str()) != 0) return;
    char buf[7];
    // The offset moves by what was read, so a read of zero bytes has to end the loop or it would
    // never advance.
    for (uint32_t offset = 0; offset < fuzz::kMaxOutputBytes;) {
        size_t n = 0, rest = 0;
        if (KConfigNodeRead(node, offset, buf, sizeof buf, &n, &rest) != 0 || n == 0) break;
        offset += uint32_t(n);
    }
    size_t n = 0;
    KConfigNodeReadAttr(node, "name", buf, sizeof buf, &n);
    KConfigNodeRelease(node);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Runs on the first input only; the variables are unset before the first KConfigMake so that
    // the host's settings stay out of the results.
    static const KDirectory *empty = [] {
        for (const char *v : {"KLIB_CONFIG", "WEX_CONFIG", "WEXCONFIG"}) unsetenv(v);
        fuzz::QuietLog();
        fuzz::Scratch &s = fuzz::Scratch::Get();
        mkdir((s.path + "/empty").c_str(), 0700);
        const KDirectory *d = nullptr;
        if (KDirectoryOpenDirRead(s.dir, &d, false, "empty") != 0) std::abort();
        return d;
    }();
    KConfig *cfg = nullptr;
    if (KConfigMake(&cfg, empty) != 0) return 0;
    const KFile *file = fuzz::MemKFile::Make(data, size);
    KConfigLoadFile(cfg, "fuzz.kfg", file);
    KFileRelease(file);

    // Paths as the text names them, cut at '=', blanks trimmed.
    std::string text(reinterpret_cast<const char *>(data), size);
    uint32_t lines = 0;
    for (size_t at = 0; at < text.size() && lines < fuzz::kMaxItems; ++lines) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t eq = line.find('=');
        std::string path = line.substr(0, eq);
        size_t b = path.find_first_not_of(" \t\r");
        size_t e = path.find_last_not_of(" \t\r");
        if (b == std::string::npos) continue;
        path = path.substr(b, e - b + 1);
        ReadNode(cfg, path);
        // "/a/b/c" also reads its parent "/a/b". A slash at index 0 would leave an empty path,
        // which is read once after the loop.
        size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0) ReadNode(cfg, path.substr(0, slash));
    }
    ReadNode(cfg, "");
    KConfigRelease(cfg);
    return 0;
}
