// The boards' 1-Wire silicon serial number, read by a system worker bit-banging the
// line register of the board register window, and its request (0x800).
#pragma once

#include <framework/BoardDevice.h>

namespace fw {

// Reads the 64-bit ROM code (family code in byte 0, CRC in byte 7) into `code`; false
// without a line, after 10 tries without a presence pulse or a valid CRC, or when the
// worker did not finish within 10 s. PASSIVE_LEVEL.
bool ReadBoardSerialRom(UCHAR code[8], CBoardDevice* board);

// 0x800: the ROM code in the first 8 bytes, under the device lock.
NTSTATUS IoctlReadBoardId(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);

} // namespace fw
