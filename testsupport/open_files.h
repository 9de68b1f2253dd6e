// The number of file descriptors this process holds open, to show that a
// sequence of calls gives back every descriptor it takes.
#pragma once

#include <cstddef>

size_t TestOpenDescriptorCount();
