// A board's PCI identity and resources as its start found them, configuration-space
// access through the bus driver, and the table of the memory windows it mapped.
#pragma once

#include <kernel/ntddk.h>

namespace fw {

inline constexpr ULONG kMaxMemoryRanges = 12;
inline constexpr ULONG kBoardWindowCount = 3;

struct PciMemoryRange {
    ULONGLONG start;
    ULONG length;
};

struct PciResources {
    PDEVICE_OBJECT lowerDevice;
    ULONG busNumber; // 0 when the property cannot be read
    ULONG location; // device << 3 | function, 0 when the property cannot be read
    // Each pair reads as one u32 with the first in the low half: the ids firmware
    // entries are matched against.
    USHORT deviceId;
    USHORT vendorId;
    USHORT subsystemId;
    USHORT subsystemVendorId;
    PciMemoryRange memory[kMaxMemoryRanges]; // in resource-list order
    ULONG rangeCount;
    ULONG interruptVector;
    UCHAR interruptLevel;
    ULONGLONG interruptAffinity;
    bool interruptFound;

    ULONG Ids() const { return static_cast<ULONG>(deviceId) | static_cast<ULONG>(vendorId) << 16; }
    ULONG SubsystemIds() const
    {
        return static_cast<ULONG>(subsystemId) | static_cast<ULONG>(subsystemVendorId) << 16;
    }
};

// One memory window of a board.
struct BoardWindow {
    bool mapped;
    volatile UCHAR* virtualAddress;
    ULONGLONG physicalAddress;
    ULONG length;

    // The 32-bit register at `offset`; the caller checked the offset against length.
    volatile ULONG* Register(ULONG offset) const
    {
        return reinterpret_cast<volatile ULONG*>(virtualAddress + offset);
    }
    // Whether `length` bytes from `offset` lie inside the mapping, in 64 bits.
    bool Holds(ULONGLONG offset, ULONGLONG bytes) const
    {
        return mapped && offset <= length && bytes <= length - offset;
    }
};

// Window 0: the bus bridge's registers; 1: the board register window; 2: the second
// board window (the block-write engine's data port at 0).
struct BoardWindows {
    BoardWindow window[kBoardWindowCount];
    ULONG mappedCount;
};

// Fills `resources` from the translated start resources and configuration space:
// STATUS_SUCCESS or the first failing status. PASSIVE_LEVEL.
NTSTATUS QueryPciResources(PCM_RESOURCE_LIST translated, PciResources* resources,
    PDEVICE_OBJECT physicalDevice, PDEVICE_OBJECT lowerDevice);
// Reads or writes (IRP_MN_READ_CONFIG, IRP_MN_WRITE_CONFIG) configuration space through
// `lower`: the bus driver's status, STATUS_INSUFFICIENT_RESOURCES when no request could
// be built. PASSIVE_LEVEL.
NTSTATUS AccessPciConfig(PDEVICE_OBJECT lower, UCHAR minor, ULONG offset, PVOID buffer, ULONG length);
// Maps the first memory ranges, at most three, as windows 0, 1, 2: false when a mapping
// failed (those mapped stay in the table for UnmapBar).
bool MapBoardWindows(const PciResources& resources, BoardWindows* windows);
// Unmaps every window of the table (a stop's undoing of MapBoardWindows).
void UnmapBoardWindows(BoardWindows* windows);
// Unmaps a mapped window and clears its record.
void UnmapBar(BoardWindow* window);

} // namespace fw
