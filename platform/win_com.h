// COM initialisation: the program brackets its run with these calls as on
// Windows; nothing here needs COM, so they only report success.
#pragma once

#include "platform/win_types.h"

#define S_OK (static_cast<HRESULT>(0))

HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();
