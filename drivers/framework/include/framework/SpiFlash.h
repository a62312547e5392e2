// A board's SPI NOR flash bit-banged through a bridge pin port: the SPI adapter over
// the port, the flash's commands with their waits, and the program and read a board
// serves its flash requests with. Built on the stack per request.
#pragma once

#include <framework/BusBridge.h>

namespace fw {

class CBoardDevice;

// SPI over a pin port: chip select, clock, data towards the flash and its data out.
class CSpiPins {
public:
    explicit CSpiPins(CBridgePinPort* port)
        : port_(port)
    {
    }
    virtual ~CSpiPins() = default;
    CSpiPins(const CSpiPins&) = delete;
    CSpiPins& operator=(const CSpiPins&) = delete;

    // Select inactive, clock and data low.
    virtual void Idle();
    // Clocks `count` bits in, most significant bit of each byte first.
    virtual void ReadBits(UCHAR* buffer, ULONG count);
    // Clocks `count` bits of `data` out, most significant bit of each byte first.
    virtual void WriteBits(const UCHAR* data, ULONG count);
    // Selects the flash with the clock high; End lets it go with the clock low.
    virtual void Begin();
    virtual void End();

private:
    CBridgePinPort* port_;
};

class CSpiFlash {
public:
    CSpiFlash(CSpiPins& pins, ULONG size);
    virtual ~CSpiFlash() = default;
    CSpiFlash(const CSpiFlash&) = delete;
    CSpiFlash& operator=(const CSpiFlash&) = delete;

    virtual void WriteEnable();
    // Erase the 4 KiB sector or the 64 KiB block holding `address`; program up to a
    // page. Each waits the part's longest time for it.
    virtual void EraseSector(ULONG address);
    virtual void EraseBlock(ULONG address);
    virtual void ProgramPage(ULONG address, const UCHAR* data, ULONG n);
    // Programs `n` bytes in pieces that never cross a page.
    virtual void WritePages(ULONG address, const UCHAR* data, ULONG n);
    // Erases every sector `n` bytes from `address` touch, whole blocks where the range
    // starts on a block and more than a block remains.
    virtual void EraseRange(ULONG address, ULONG n);
    // Erases and programs the range, then reads it back: false for a range outside the
    // part or when the part does not hold what was written.
    virtual bool ProgramRange(ULONG address, const UCHAR* data, ULONG n);
    // At least one byte, all inside the part (in 64 bits).
    virtual bool CheckRange(ULONGLONG address, ULONGLONG n) const;

    // Reads `n` bytes from `address` (checked by the caller).
    void Read(ULONG address, UCHAR* buffer, ULONG n);

private:
    void SendCommandAddress(UCHAR command, ULONG address);
    // Whether `n` bytes from `address` read back as `expected`, or as 0xFF when it is null.
    bool ReadsBack(ULONG address, const UCHAR* expected, ULONG n);

    CSpiPins& pins_;
    ULONG size_;
};

// The board's flash operations: serialised per board, on the board's flash pin port
// (bridge pin port 1). False when the board has no such port or the operation failed.
// PASSIVE_LEVEL.
bool ProgramBoardFlash(CBoardDevice* board, CBridgePinPort* port, ULONG address, const UCHAR* data, ULONG n);
bool ReadBoardFlash(CBoardDevice* board, CBridgePinPort* port, ULONG address, UCHAR* buffer, ULONG n);

} // namespace fw
