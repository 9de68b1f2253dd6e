// The platform layer as one include: the subset of the Windows services that
// the system calls, implemented over POSIX.
#pragma once

#include "platform/export.h"
#include "platform/win_com.h"
#include "platform/win_error.h"
#include "platform/win_file.h"
#include "platform/win_find.h"
#include "platform/win_handle.h"
#include "platform/win_main.h"
#include "platform/win_map.h"
#include "platform/win_module.h"
#include "platform/win_path.h"
#include "platform/win_time.h"
#include "platform/win_types.h"
