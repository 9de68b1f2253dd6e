// Dynamic libraries: every module is an ELF shared object, whatever its name,
// loaded with dlopen; a module handle is the address where the module's image
// starts. GetProcAddress finds only what the module itself defines.
#pragma once

#include "platform/win_types.h"

#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x2u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x4u

// Loads a module. A name with a drive or a separator is a path (a missing
// file or drive gives ERROR_MOD_NOT_FOUND, a file that is not a loadable module
// ERROR_BAD_EXE_FORMAT); a bare name is looked for beside the executable and
// then by the system's own search, never in the working directory. Every
// successful call takes a reference that FreeLibrary drops. NULL on failure.
HMODULE LoadLibraryW(LPCWSTR name);

BOOL FreeLibrary(HMODULE module);

// With no name, the executable; with GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
// name is an address and the result the module that holds it
// (ERROR_MOD_NOT_FOUND when none does). A reference is taken unless
// GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT is given. Looking a module up
// by its name is not offered (ERROR_INVALID_PARAMETER).
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE *module);
BOOL GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE *module);

// The module's full path in the form C:\dir\name; NULL means the executable
// (its real path). Returns the length; a buffer too small receives what fits
// with a terminator, and the result is size with ERROR_INSUFFICIENT_BUFFER.
// 0 on failure.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

// The address of a symbol that the module itself defines (not one of the
// libraries it uses, which the system's lookup would also reach), else NULL
// with ERROR_PROC_NOT_FOUND.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
