// Included in the one source that defines the GUIDs its headers declare: from here
// on DEFINE_GUID defines, wherever guiddef.h was first included.
#pragma once

#define INITGUID
#include <kernel/guiddef.h>

#undef DEFINE_GUID
// A const object has external linkage in C by itself; C++ needs the extern.
#ifdef __cplusplus
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                                         \
    extern "C" const GUID name = { l, w1, w2, { b1, b2, b3, b4, b5, b6, b7, b8 } }
#else
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                                         \
    const GUID name = { l, w1, w2, { b1, b2, b3, b4, b5, b6, b7, b8 } }
#endif
