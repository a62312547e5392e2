// Offsets in the board register window (window 1) that the board device itself uses.
#pragma once

#include <kernel/ntddk.h>

namespace fx2g::reg {

inline constexpr ULONG kControl = 0x0000; // FPGA control: 0x80000000 halts it
inline constexpr ULONG kHaltFpga = 0x80000000;
inline constexpr ULONG kStopFpga = 0x82082; // written when the board goes away
inline constexpr ULONG kInterruptEnable = 0x2000; // run and event enables, 10 bits per channel
inline constexpr ULONG kMainStatus = 0x3000;
inline constexpr ULONG kMailboxControl = 0xC000; // 0x100 arms, 0x200 acknowledges
inline constexpr ULONG kMailboxArm = 0x100;
inline constexpr ULONG kMailboxAcknowledge = 0x200;
inline constexpr ULONG kMailboxStatus = 0xC800; // bit 8 ready; 0x100 clears it
inline constexpr ULONG kMailboxReady = 0x100;
inline constexpr ULONG kMailboxData = 0xD000;
inline constexpr ULONG kBlockWriterStatus = 0x10000; // bit 0: done
inline constexpr ULONG kBlockWriterData = 0x20000;
inline constexpr ULONG kEventStatus = 0x12000;
inline constexpr ULONG kSerial1Control = 0x14000;
inline constexpr ULONG kSerial0Control = 0x16000;
inline constexpr ULONG kStatusB = 0x19000;
inline constexpr ULONG kStatusA = 0x1A000;

// Main status bits.
inline constexpr ULONG kStatusEventGroup = 0xFFFF;
inline constexpr ULONG kStatusBlockEngineDone = 1u << 19;
inline constexpr ULONG kStatusSerial0 = 1u << 20;
inline constexpr ULONG kStatusMailbox = 1u << 21;
inline constexpr ULONG kStatusSerial1 = 1u << 22;
inline constexpr ULONG kStatusWordB = 1u << 24;
inline constexpr ULONG kStatusWordA = 1u << 25;

// Run and stop bits of register 0x2000 for every channel.
inline constexpr ULONG kStopEngines = 0x80200;

} // namespace fx2g::reg
