// The base types of win32 are the ones both sides of the platform share.
#pragma once

#include <common/Types.h>
