/*
 * Accepts COM start-up and shutdown calls, keeping no state.
 */
#include "platform/win_com.h"

HRESULT CoInitialize(LPVOID) {
    // Repeated calls also get S_OK, never S_FALSE.
    return S_OK;
}

void CoUninitialize() {}
