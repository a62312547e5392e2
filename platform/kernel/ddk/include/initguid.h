// Included first in the one source that defines its GUIDs (documented header name).
#pragma once

#include <kernel/initguid.h>
