// The firmware file a driver loads when a serial port opens on a board without
// firmware: its path in the registry value "KPX" under the build's key, the file read
// into paged pool and handed to the board's firmware load (request 0x80E's logic).
#pragma once

#include <kernel/ntddk.h>

namespace fw {

class CBoardDevice;

// A registry value as QueryRegistryValueCallback leaves it: a string in a new paged
// pool block (always terminated; the caller frees it with FreePool), or a number.
struct RegistryValue {
    ULONG type = REG_NONE;
    PWSTR string = nullptr;
    ULONG number = 0;
};

// The query routine of an RtlQueryRegistryValues table whose entry context is a
// RegistryValue: REG_SZ copied into paged pool, REG_DWORD as its number, any other
// type refused. PASSIVE_LEVEL.
NTSTATUS QueryRegistryValueCallback(
    PWSTR name, ULONG type, PVOID data, ULONG length, PVOID context, PVOID entryContext);

// Reads the file "\DosDevices\" + `path` whole into `buffer` when it fits in
// `capacity` bytes; `*read` gets its size. A file too big, unreadable or read short
// fails. PASSIVE_LEVEL.
NTSTATUS ReadFileFromPath(PCWSTR path, PVOID buffer, ULONG capacity, PULONG read);

// Loads the board's firmware from the file the build's registry value names (the
// board's FirmwareValueName, "KPX" unless its family says otherwise),
// unless the board already has its firmware (then nothing is read). Failures print
// the build's messages: STATUS_SERIAL_NO_DEVICE_INITED (registry, file),
// STATUS_NO_MEMORY, or the load's own status. PASSIVE_LEVEL.
NTSTATUS ReadLcaFromFile(CBoardDevice* board);

} // namespace fw
