// I/O-control code packing (CTL_CODE, METHOD_*, FILE_*_ACCESS, FILE_DEVICE_*) under its
// documented header name; the same definitions user mode sees.
#pragma once

#include <common/IoControl.h>
