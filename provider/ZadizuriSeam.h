#pragma once
#include "provider/NetSdkSeam.h"

// The seam filled with libzadizuri.so and the live engine: what the program runs with.
NetSdkSeam ZadizuriSeam();
