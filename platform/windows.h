// The platform layer as one include: the subset of the Windows services that
// the system calls, implemented over POSIX.
#pragma once

#include "platform/export.h"
#include "platform/win_com.h"
#include "platform/win_error.h"
#include "platform/win_handle.h"
#include "platform/win_time.h"
#include "platform/win_types.h"
