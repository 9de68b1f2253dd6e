// The process entry; built into zav_platform_main, not zav_platform, so test
// programs with their own main do not get two.
#include "platform/win_main.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/win_text.h"

int main(int argc, char *argv[]) {
    std::vector<std::u16string> texts;
    std::vector<WCHAR *> wide;
    try {
        texts.resize(static_cast<size_t>(argc));
        for (int i = 0; i < argc; ++i) {
            PlatformUtf8ToWide(argv[i], std::strlen(argv[i]), true, &texts[i]);
        }
        wide.reserve(static_cast<size_t>(argc) + 1);
        for (std::u16string &text : texts) wide.push_back(text.data());
        wide.push_back(nullptr);
    } catch (const std::bad_alloc &) {
        // Nothing has run yet; the status of a failed start.
        return 5;
    }
    return wmain(argc, wide.data());
}
