// GUID declarations under their documented header name.
#pragma once

#include <kernel/guiddef.h>
