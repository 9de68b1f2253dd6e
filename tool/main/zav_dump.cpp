// The zav-dump program: the wide-character entry point that the platform's
// start-up calls. Every argument becomes UTF-8 text with '/'-separated paths;
// the texts outlive the run, since the parser and the tool point into them.
#include "platform/windows.h"
#include "runtime/memory.h"
#include "tool/app_main.h"

int wmain(int argc, WCHAR *argv[]) {
    CoInitialize(nullptr);
    if (argc < 0) {
        argc = 0;
    }
    char **args = static_cast<char **>(MemAllocZero(static_cast<size_t>(argc) + 1, sizeof(char *)));
    if (args == nullptr) {
        CoUninitialize();
        return 5;
    }
    int converted = 0;
    while (converted < argc) {
        args[converted] = WideArgToPath(argv[converted]);
        if (args[converted] == nullptr) {
            break;
        }
        ++converted;
    }
    // An argument that cannot be converted fails like the argument array.
    int status = 5;
    if (converted == argc) {
        status = AppMain(argc, args) != 0 ? 3 : 0;
    }
    while (converted > 0) {
        MemFree(args[--converted]);
    }
    MemFree(args);
    CoUninitialize();
    return status;
}
