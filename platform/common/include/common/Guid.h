// The GUID record, one definition for drivers (kernel/guiddef.h) and user mode
// (win32/SetupApi.h). Compiles as C and C++.
#pragma once

#include <common/Types.h>

#ifndef GUID_DEFINED
#define GUID_DEFINED
typedef struct _GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
} GUID;
#endif
