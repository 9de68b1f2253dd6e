// KNullFile: a file of no bytes that accepts every write and keeps nothing.
#pragma once

#include "fs/file.h"

RC KNullFileMakeRead(const KFile **f);
RC KNullFileMakeUpdate(KFile **f);
