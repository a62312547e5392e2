// What the DMA test driver and its tests agree on.
#pragma once

#include <common/IoControl.h>

// Output (direct I/O): the buffer the board fills by DMA, byte i = seed + i.
// Input: ULONG seed. Each mapped piece is printed as "piece <bus hex> <length>".
#define IOCTL_KDMA_FILL CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_OUT_DIRECT, FILE_ANY_ACCESS)
// The same through a scatter/gather list; each element is printed as
// "element <bus hex> <length>".
#define IOCTL_KDMA_FILL_SG CTL_CODE(FILE_DEVICE_UNKNOWN, 0x901, METHOD_OUT_DIRECT, FILE_ANY_ACCESS)
