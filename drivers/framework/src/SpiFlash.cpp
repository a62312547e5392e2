// The SPI adapter over a bridge pin port and the flash's commands.
#include <chips/SpiFlashRegisters.h>
#include <framework/BoardDevice.h>
#include <framework/SpiFlash.h>
#include <framework/Support.h>

namespace fw {

using namespace spiflash;

// ---------------------------------------------------------------- CSpiPins

void CSpiPins::Idle()
{
    // Deselected first, so the flash ignores the clock and data changes that follow.
    port_->SetChipSelect(1);
    port_->SetClock(0);
    port_->SetDataIn(0);
}

void CSpiPins::Begin()
{
    // The clock goes high before the select falls: the part samples on every rising
    // edge while selected, so the other order would shift a stray 0 into the command.
    port_->SetClock(1);
    port_->SetChipSelect(0);
}

void CSpiPins::End()
{
    // The select rises before the clock moves again, so no further bit is clocked in. For an erase
    // or a program, this rising edge is what starts the operation in the part.
    port_->SetChipSelect(1);
    port_->SetClock(0);
}

// Sends the highest bit of each byte first: bit 10 of the stream is data[1] shifted right by 5.
// The data line is set before the clock falls and rises, so it is steady at the rising edge where
// the part samples.
void CSpiPins::WriteBits(const UCHAR* data, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        port_->SetDataIn((data[i / 8] >> (7 - i % 8)) & 1);
        port_->SetClock(0);
        port_->SetClock(1);
    }
}

// The buffer must hold the bit count rounded up to whole bytes: 12 bits clear and use 2. Clearing
// comes first because the loop only sets the bits that read as 1.
void CSpiPins::ReadBits(UCHAR* buffer, ULONG count)
{
    RtlZeroMemory(buffer, (count + 7) / 8);
    port_->SetDataIn(0);
    for (ULONG i = 0; i < count; ++i) {
        port_->SetClock(0);
        port_->SetClock(1);
        if (port_->ReadDataOut() != 0)
            buffer[i / 8] |= static_cast<UCHAR>(1u << (7 - i % 8));
    }
}

// ---------------------------------------------------------------- CSpiFlash

CSpiFlash::CSpiFlash(CSpiPins& pins, ULONG size)
    : pins_(pins)
    , size_(size)
{
}

// Sends the command and a 24-bit address, high byte first: 0x012345 goes out as 01 23 45. The
// flash stays selected so that data can follow, and the caller must call End.
void CSpiFlash::SendCommandAddress(UCHAR command, ULONG address)
{
    const UCHAR bytes[4] = { command, static_cast<UCHAR>(address >> 16), static_cast<UCHAR>(address >> 8),
        static_cast<UCHAR>(address) };
    pins_.Begin();
    pins_.WriteBits(bytes, 32);
}

// Needs a select cycle of its own, since the part takes the command when the select rises. The
// part drops the permission after each erase or program, so each of them calls this again.
void CSpiFlash::WriteEnable()
{
    const UCHAR command = SPI_CMD_WRITE_ENABLE;
    pins_.Begin();
    pins_.WriteBits(&command, 8);
    pins_.End();
}

void CSpiFlash::EraseSector(ULONG address)
{
    WriteEnable();
    SendCommandAddress(SPI_CMD_SECTOR_ERASE, address);
    pins_.End();
    SleepMs(SPI_SECTOR_ERASE_WAIT_MS);
}

void CSpiFlash::EraseBlock(ULONG address)
{
    WriteEnable();
    SendCommandAddress(SPI_CMD_BLOCK_ERASE, address);
    pins_.End();
    SleepMs(SPI_BLOCK_ERASE_WAIT_MS);
}

// The data must stay inside one page, because the part wraps to the start of the page instead of
// going on to the next. WritePages cuts its pieces to keep this rule.
void CSpiFlash::ProgramPage(ULONG address, const UCHAR* data, ULONG n)
{
    WriteEnable();
    SendCommandAddress(SPI_CMD_PAGE_PROGRAM, address);
    pins_.WriteBits(data, 8 * n);
    pins_.End();
    SleepMs(SPI_PAGE_PROGRAM_WAIT_MS);
}

void CSpiFlash::WritePages(ULONG address, const UCHAR* data, ULONG n)
{
    while (n > 0) {
        ULONG piece = n < SPI_PAGE_SIZE ? n : SPI_PAGE_SIZE;
        // Shortens a piece that would cross a page end. With 256-byte pages, 0x30 bytes at 0x1F0
        // become 0x10 bytes there and 0x20 at 0x200.
        if (address % SPI_PAGE_SIZE + piece > SPI_PAGE_SIZE)
            piece = SPI_PAGE_SIZE - address % SPI_PAGE_SIZE;
        ProgramPage(address, data, piece);
        address += piece;
        data += piece;
        n -= piece;
    }
}

// Rounds the start down to its sector and lengthens n to match. With 4 KB sectors and 64 KB
// blocks, 0x12000 bytes at 0x10010 become 0x12010 from 0x10000: one block, then three sectors.
void CSpiFlash::EraseRange(ULONG address, ULONG n)
{
    ULONG start = address & ~(SPI_SECTOR_SIZE - 1);
    n += address - start;
    // Block erases are used only when the rounded start is also the start of a block; otherwise
    // they would wipe data before the range.
    if (address % SPI_BLOCK_SIZE < SPI_SECTOR_SIZE) {
        while (n > SPI_BLOCK_SIZE) {
            EraseBlock(start);
            start += SPI_BLOCK_SIZE;
            n -= SPI_BLOCK_SIZE;
        }
    }
    // With n at 0, the n - 1 below would wrap to a huge sector count.
    if (n == 0)
        return;
    for (ULONG sectors = (n - 1) / SPI_SECTOR_SIZE + 1; sectors > 0; --sectors) {
        EraseSector(start);
        start += SPI_SECTOR_SIZE;
    }
}

bool CSpiFlash::CheckRange(ULONGLONG address, ULONGLONG n) const
{
    // Subtracts instead of adding, so a large n can't overflow the sum, and address < size_ keeps
    // the subtraction from wrapping. One byte at size_ - 1 passes, two don't.
    return n >= 1 && address < size_ && n <= size_ - address;
}

void CSpiFlash::Read(ULONG address, UCHAR* buffer, ULONG n)
{
    SendCommandAddress(SPI_CMD_READ, address);
    pins_.ReadBits(buffer, 8 * n);
    pins_.End();
}

// A null expected means the range must read as erased, every byte 0xFF. Works through a page-sized
// stack buffer and stops at the first mismatch.
bool CSpiFlash::ReadsBack(ULONG address, const UCHAR* expected, ULONG n)
{
    UCHAR chunk[SPI_PAGE_SIZE];
    for (ULONG done = 0; done < n;) {
        const ULONG piece = n - done < sizeof chunk ? n - done : static_cast<ULONG>(sizeof chunk);
        Read(address + done, chunk, piece);
        for (ULONG i = 0; i < piece; ++i) {
            if (chunk[i] != (expected != nullptr ? expected[done + i] : 0xFF))
                return false;
        }
        done += piece;
    }
    return true;
}

// Erases, checks, programs and checks again. Whole sectors are erased, so bytes that share the
// first or last sector with the range are lost unless the caller includes them in the data.
bool CSpiFlash::ProgramRange(ULONG address, const UCHAR* data, ULONG n)
{
    if (!CheckRange(address, n))
        return false;
    EraseRange(address, n);
    // The part reports nothing: what it holds is the only proof that an erase or a
    // program took (a protected sector, a part still busy, a bad bit).
    const ULONG start = address & ~(SPI_SECTOR_SIZE - 1);
    // Rounds the end up to a sector in 64 bits so the sum can't wrap. With 4 KB sectors, 0x200
    // bytes at 0x1F00 are checked from 0x1000 to 0x3000.
    const ULONGLONG end
        = (static_cast<ULONGLONG>(address) + n + SPI_SECTOR_SIZE - 1) & ~(SPI_SECTOR_SIZE - 1ull);
    const ULONG erased = static_cast<ULONG>((end < size_ ? end : size_) - start);
    if (!ReadsBack(start, nullptr, erased)) {
        DbgPrint("CSpiFlash::ProgramRange: erase failed at 0x%06x\n", start);
        return false;
    }
    WritePages(address, data, n);
    if (!ReadsBack(address, data, n)) {
        DbgPrint("CSpiFlash::ProgramRange: program failed at 0x%06x\n", address);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- the board's flash

bool ProgramBoardFlash(CBoardDevice* board, CBridgePinPort* port, ULONG address, const UCHAR* data, ULONG n)
{
    CSpiPins pins(port);
    CSpiFlash flash(pins, SPI_FLASH_SIZE);
    // A range outside the part is refused before a pin moves.
    if (port == nullptr || !flash.CheckRange(address, n))
        return false;
    // The lock covers the whole erase, program and check sequence. Idle comes after it because it
    // already drives the pins.
    board->LockFlash();
    pins.Idle();
    const bool done = flash.ProgramRange(address, data, n);
    board->UnlockFlash();
    return done;
}

bool ReadBoardFlash(CBoardDevice* board, CBridgePinPort* port, ULONG address, UCHAR* buffer, ULONG n)
{
    CSpiPins pins(port);
    CSpiFlash flash(pins, SPI_FLASH_SIZE);
    if (port == nullptr || !flash.CheckRange(address, n))
        return false;
    board->LockFlash();
    pins.Idle();
    flash.Read(address, buffer, n);
    board->UnlockFlash();
    // True means that the range was accepted and clocked in; the bytes themselves aren't verified.
    return true;
}

} // namespace fw
