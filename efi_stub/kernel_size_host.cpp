// The host tests' stand-in for the kernel's size that the image carries: a kernel of 8 MiB with 1 MiB
// of zero-initialised data, which the default 32 MiB reservation holds.
#include "kernel_size.h"

fake_kernel_size_values fake_kernel_size = {8u << 20, 1u << 20};
