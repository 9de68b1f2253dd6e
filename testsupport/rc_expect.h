// Result codes compared in tests: both sides are printed in the names form,
// so a failure reads "RC(rcDB,rcColumn,...)" instead of two integers.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "runtime/rc.h"

// The names form of rc, "0" for success.
std::string RCNamesText(RC rc);

#define EXPECT_RC(expected, actual) EXPECT_EQ(RCNamesText(expected), RCNamesText(actual))
#define ASSERT_RC(expected, actual) ASSERT_EQ(RCNamesText(expected), RCNamesText(actual))
