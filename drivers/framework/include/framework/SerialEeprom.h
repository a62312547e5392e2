// The Microwire routines of the boards' configuration EEPROM, bit-banged through a
// pin port: a driver-wide current port and pin routine, one transaction at a time.
#pragma once

#include <kernel/ntddk.h>

namespace fw {

// The operations a pin routine serves.
inline constexpr ULONG kEepromPinChipSelect = 0; // chip select to `level`
inline constexpr ULONG kEepromPinClock = 1; // clock to `level`
inline constexpr ULONG kEepromPinDataIn = 2; // data towards the part to `level`
inline constexpr ULONG kEepromPinDataOut = 3; // answers the data-out line
inline constexpr ULONG kEepromPinBegin = 4; // a transaction starts (marks only)
inline constexpr ULONG kEepromPinEnd = 5; // a transaction ends (marks only)

struct SerialEepromPinOperation {
    ULONG operation;
    PVOID port;
    ULONG level;
};
// Serves one operation on its port; -1 for an operation it does not know.
using SerialEepromPinRoutine = LONG (*)(const SerialEepromPinOperation& operation);

// Data-out reads a write may stay busy before the part counts as gone.
inline constexpr ULONG kSerialEepromReadyPolls = 10'000'000;

// Makes the driver-wide lock; DriverEntry, before any board.
void InitializeSerialEeprom();

// One EEPROM transaction: holds the driver-wide lock and makes `port` the current
// pin port for its lifetime (the port and routine are driver-wide, so two boards
// must never bit-bang at once). PASSIVE_LEVEL.
class CSerialEepromTransaction {
public:
    CSerialEepromTransaction(SerialEepromPinRoutine routine, PVOID port);
    ~CSerialEepromTransaction();
    CSerialEepromTransaction(const CSerialEepromTransaction&) = delete;
    CSerialEepromTransaction& operator=(const CSerialEepromTransaction&) = delete;
};

// Under a transaction only: the current pin port and its routine.
void SerialEepromSetPinCallback(SerialEepromPinRoutine routine, PVOID port);
void SerialEepromSetCs(ULONG level);
void SerialEepromSetDi(ULONG level);

// Reads `bytes` / 2 words from `firstWord` into `image` (word n: low byte at 2n);
// false when the part does not answer its dummy 0.
bool SerialEepromReadAll(PUCHAR image, ULONG bytes, ULONG firstWord);
// Writes `bytes` (even) of `data` as words from `firstWord`, each waited for; false
// when the part never reported ready.
bool SerialEepromWrite(const UCHAR* data, ULONG bytes, ULONG firstWord);

} // namespace fw
