// GUIDs as drivers declare them: DEFINE_GUID declares the name, and defines it in the
// one source that includes kernel/initguid.h first.
#pragma once

#include <kernel/ntdef.h>

#ifndef GUID_DEFINED
#define GUID_DEFINED
typedef struct _GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
} GUID;
#endif
typedef GUID* LPGUID;
typedef const GUID* LPCGUID;
typedef const GUID& REFGUID;

#ifndef INITGUID
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) extern "C" const GUID name
#endif

inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3
        && __builtin_memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}
#define InlineIsEqualGUID IsEqualGUID
