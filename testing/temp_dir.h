// The temporary directory of the tests lives in the test-support layer.
#pragma once

#include "testsupport/temp_dir.h"
