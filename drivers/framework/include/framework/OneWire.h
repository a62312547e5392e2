// The boards' 1-Wire silicon serial number: the slot routine that reads a ROM code over
// any line that can be driven low, released, sampled and timed; the line of the board
// register window; and the request (0x800) that reads it on a system worker.
#pragma once

#include <framework/BoardDevice.h>

namespace fw {

// An open-drain 1-Wire line as the host sees it.
class COneWireLine {
public:
    virtual void DriveLow() = 0;
    virtual void Release() = 0;
    // The line's level: true high.
    virtual bool Sample() = 0;
    virtual void Delay(ULONG microseconds) = 0;

protected:
    ~COneWireLine() = default;
};

// A line register: `low` and `release` written to it, `level` the bit read; the
// processor stalls for the delays.
class CRegisterOneWireLine : public COneWireLine {
public:
    CRegisterOneWireLine(volatile ULONG* line, ULONG low, ULONG release, ULONG level);
    void DriveLow() override;
    void Release() override;
    bool Sample() override;
    void Delay(ULONG microseconds) override;

private:
    volatile ULONG* line_;
    ULONG low_;
    ULONG release_;
    ULONG level_;
};

// One reset, Read ROM and 64 bits: the code (family code in byte 0, CRC in byte 7);
// false without a presence pulse or when the CRC does not hold.
bool ReadOneWireRom(COneWireLine& line, ULONGLONG* code);

// Reads the 64-bit ROM code into `code` through the board's line register, up to 10
// tries; false without a line, after 10 tries without a presence pulse or a valid CRC,
// or when the worker did not finish within 10 s. PASSIVE_LEVEL.
bool ReadBoardSerialRom(UCHAR code[8], CBoardDevice* board);

// 0x800: the ROM code in the first 8 bytes, under the device lock.
NTSTATUS IoctlReadBoardId(CBoardDevice*, PVOID*, PVOID, ULONG, PVOID, ULONG, IoctlIrp&);

} // namespace fw
