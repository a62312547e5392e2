// The I/O-control macros of win32 are the ones both sides of the platform share.
#pragma once

#include <common/IoControl.h>
