// The export macro for functions that the function linker finds by name in
// the executable: C linkage and default visibility, everything else hidden.
#pragma once

#define ZAV_EXPORT extern "C" __attribute__((visibility("default")))
