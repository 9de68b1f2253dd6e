// Prints each argument that wmain receives as UTF-16 units in hex, one line
// per argument, then the action of SIGPIPE.
#include <signal.h>

#include <cstdio>

#include "platform/win_main.h"

int wmain(int argc, WCHAR *argv[]) {
    for (int i = 1; i < argc; ++i) {
        for (const WCHAR *p = argv[i]; *p != 0; ++p)
            std::printf("%04x ", static_cast<unsigned>(*p));
        std::printf("\n");
    }
    struct sigaction action;
    sigaction(SIGPIPE, nullptr, &action);
    std::printf("argv[argc] %s\n", argv[argc] == nullptr ? "null" : "set");
    std::printf("SIGPIPE %s\n", action.sa_handler == SIG_DFL ? "default" : "changed");
    return argc;
}
