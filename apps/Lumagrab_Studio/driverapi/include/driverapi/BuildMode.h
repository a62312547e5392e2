// Which of its two builds the object layer is compiled as: the studio's or the filter's.
#pragma once

// The object layer is compiled twice from the same sources: once for the studio,
// which loads the driver library at run time through a table of entry points, and
// once for the source filter, which imports the library at link time. The filter's
// target defines LUMAGRAB_FILTER_BUILD for itself and for everything that uses it.
//
// LUMAGRAB_HAS_USER_DATA is 1 where wrappers carry a user-data hook (the studio).
#ifdef LUMAGRAB_FILTER_BUILD
#define LUMAGRAB_HAS_USER_DATA 0
#else
#define LUMAGRAB_HAS_USER_DATA 1
#endif
