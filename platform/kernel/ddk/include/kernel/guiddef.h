// GUIDs as drivers declare them: DEFINE_GUID declares the name, and defines it in the
// one source that includes kernel/initguid.h first.
#pragma once

#include <kernel/ntdef.h>

#include <common/Guid.h>

typedef GUID* LPGUID;
typedef const GUID* LPCGUID;

#ifndef INITGUID
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) EXTERN_C const GUID name
#endif

// C++ compares GUIDs by reference, C by address: IsEqualGUID(a, b) and IsEqualGUID(&a, &b).
#ifdef __cplusplus
typedef const GUID& REFGUID;
inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    return __builtin_memcmp(&a, &b, sizeof(GUID)) == 0;
}
#else
typedef const GUID* REFGUID;
#define IsEqualGUID(a, b) (__builtin_memcmp((a), (b), sizeof(GUID)) == 0)
#endif
#define InlineIsEqualGUID IsEqualGUID
