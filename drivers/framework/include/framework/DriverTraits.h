// What a driver module built on the framework tells its DriverEntry and AddDevice:
// one row per module of a traits table, picked by the module's name at compile time.
#pragma once

#include <string_view>

#include <framework/KmDevice.h>

namespace fw {

struct DriverTraits {
    std::string_view module; // the module's name (LUMAGRAB_DRIVER_MODULE)
    PCWSTR devicePrefix; // "\Device\..." before the board index
    PCWSTR linkPrefix; // "\DosDevices\..." before the board index
    ULONG extensionSize; // the size of the board class built in the extension
    // Builds the board object in `birth.storage` for the physical device `pdo`; on a
    // failure nothing is left constructed. PASSIVE_LEVEL.
    NTSTATUS (*construct)(const KmDeviceBirth& birth, PDEVICE_OBJECT pdo, ULONG index);
    const char* banner; // the prefix of the driver's diagnostics, "FERROX: " and the like
    // The firmware file (ReadLcaFromFile): the absolute key holding its "KPX" value,
    // the largest file read, and the prefix of its messages ("fxb2: " and the like).
    PCWSTR firmwareKey = nullptr;
    ULONG firmwareLimit = 0;
    const char* firmwarePrefix = nullptr;
    // AddDevice's line prints the board object's whole address (%p) rather than its
    // low 32 bits.
    bool addressAsPointer = false;
};

// The row of `module`; a module without a row does not compile.
template <size_t N>
consteval const DriverTraits& SelectDriverTraits(const DriverTraits (&rows)[N], std::string_view module)
{
    for (const DriverTraits& row : rows)
        if (row.module == module)
            return row;
    throw "the driver module has no row in its traits table";
}

// Defined by each driver module: its row.
extern const DriverTraits* const g_driverTraits;

// How many board devices the driver made since DriverEntry.
ULONG BoardCounter();

// The driver-wide lookaside list of DmaRequest records (entries of kDmaRequestSize).
PNPAGED_LOOKASIDE_LIST DmaRequestLookaside();

// AddDevice of every framework driver: a device named after the module's prefixes and
// the next free board index, its object built by the module's constructor, attached
// over `pdo` and powered. PASSIVE_LEVEL, serialised by the PnP manager.
NTSTATUS AddBoardDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);

} // namespace fw
