// The state the library keeps per thread.
#pragma once

#include <cstdint>

#include "imagelib/ZDibInfo.h"

// The state the library keeps per thread. The main thread's (the one that runs
// process attach) is a static object; every other thread gets one from the heap on
// its first call that needs it, freed when the thread ends (or on ZProcessEntry(3)).
// Only the owning thread touches it, so it takes no lock.
struct ZThreadContext {
    int32_t m_n32ErrorCode = 0;
    int32_t m_n32TraceMode = 0;
    // The drawing fields of the colour-scale road join here.
    // The header and colour table of the last colour-scale draw.
    ZDibInfo m_DibInfo;
    // Built once, on the thread's first colour-scale draw on a palette device.
    ZLogPalette256 m_GrayLogPalette;
    // Made from m_GrayLogPalette; deleted when the context is freed or reset.
    HPALETTE m_hGrayPalette = nullptr;
    // The palette the last colour-scale draw replaced, to be selected back.
    HPALETTE m_hSavedPalette = nullptr;
    int32_t m_n32JpegQuality = 50;
    uint8_t m_un8BilevelThreshold = 128;
    int32_t m_n32StripSize = 8192;
};

// Reasons of ZProcessEntry, numbered as the process entry reasons of the platform.
inline constexpr int32_t Z_PROCESS_DETACH = 0;
inline constexpr int32_t Z_PROCESS_ATTACH = 1;
inline constexpr int32_t Z_THREAD_ATTACH = 2;
inline constexpr int32_t Z_THREAD_DETACH = 3;

// The studio calls it with 1 at start and 0 at exit, on its main thread. Thread
// detach (3) frees the calling thread's context now; threads that end without it
// have theirs freed at their end anyway. Always answers 1.
int32_t ZProcessEntry(int32_t reason);

// Creates the object layer's user-data lock; called once at start after
// ZProcessEntry(1) and ZSetTraceMode(1).
void ZInitialize();

// Deletes the context registry (the contexts stay usable until process detach).
void ZTerminate();

// The calling thread's context, made on demand; null outside process attach and
// detach, or when memory is exhausted.
ZThreadContext* ZGetThreadContext();
