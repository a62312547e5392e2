// The 1-Wire slot routine, the line register, and the reader of request 0x800: a work
// item that owns half of its reader object, the requester the other half, so that a
// requester that gave up after 10 s never frees the object under a worker still
// bit-banging.
#include <framework/OneWire.h>
#include <framework/Pool.h>
#include <framework/Support.h>

#include <chips/OneWireRegisters.h>

namespace fw {

using namespace onewire;

// The values for low and release are written to the register whole, with no read-modify-write;
// level is a mask for the bit that Sample tests.
CRegisterOneWireLine::CRegisterOneWireLine(volatile ULONG* line, ULONG low, ULONG release, ULONG level)
    : line_(line)
    , low_(low)
    , release_(release)
    , level_(level)
{
}

void CRegisterOneWireLine::DriveLow()
{
    WRITE_REGISTER_ULONG(line_, low_);
}

void CRegisterOneWireLine::Release()
{
    WRITE_REGISTER_ULONG(line_, release_);
}

bool CRegisterOneWireLine::Sample()
{
    return (READ_REGISTER_ULONG(line_) & level_) != 0;
}

void CRegisterOneWireLine::Delay(ULONG microseconds)
{
    // Busy-waits instead of sleeping, because slots are timed in microseconds and a scheduler wait
    // is far too coarse.
    KeStallExecutionProcessor(microseconds);
}

namespace {

// A slot: the line low for `lowUs`, released for `releaseUs`.
void Slot(COneWireLine& line, ULONG lowUs, ULONG releaseUs)
{
    line.DriveLow();
    line.Delay(lowUs);
    line.Release();
    line.Delay(releaseUs);
}

} // namespace

// Resets the bus, sends the read command and collects the code bit by bit. The code is stored only
// after the CRC has matched, so a failed read leaves the caller's value alone.
bool ReadOneWireRom(COneWireLine& line, ULONGLONG* code)
{
    Slot(line, 500, 100);
    // A device that is present holds the line low at this moment; a high level means nobody
    // answered the reset.
    if (line.Sample())
        return false; // no presence pulse
    line.Delay(400);
    for (ULONG bit = 0; bit < 8; ++bit) {
        // The command goes out lowest bit first. A short low pulse sends a 1, a long one a 0.
        if ((ONEWIRE_READ_ROM >> bit) & 1)
            Slot(line, 2, 120);
        else
            Slot(line, 80, 120);
    }
    ULONGLONG read = 0;
    UCHAR crc = 0;
    for (ULONG i = 0; i < ONEWIRE_ROM_BITS; ++i) {
        // The master only opens the slot with 2 us low, then samples 15 us after release, while a
        // device sending 0 still holds the line down.
        Slot(line, 2, 15);
        const ULONG bit = line.Sample() ? 1 : 0;
        line.Delay(120);
        // Each bit enters at the top and pushes the earlier ones down, so after 64 bits the first
        // one received is bit 0.
        read = read >> 1 | static_cast<ULONGLONG>(bit) << 63;
        // The CRC byte at the end of the code runs through the same calculation, which brings an
        // intact code to zero. From zero, a 1 bit gives the polynomial and a 0 bit leaves zero.
        crc = static_cast<UCHAR>((crc >> 1) ^ (((bit ^ crc) & 1) ? ONEWIRE_CRC_POLYNOMIAL : 0));
    }
    if (crc != 0)
        return false;
    *code = read;
    return true;
}

namespace {

constexpr ULONG kTries = 10;

struct COneWireReader {
    WORK_QUEUE_ITEM item;
    volatile ULONG* line;
    KEVENT done;
    LONG volatile holders; // the worker and the requester
    bool success;
    ULONGLONG code;

    void Release()
    {
        if (InterlockedDecrement(&holders) == 0)
            FreePool(this);
    }

    static void Run(PVOID context)
    {
        auto* self = static_cast<COneWireReader*>(context);
        fw::CRegisterOneWireLine line(self->line, ONEWIRE_PULL_LOW, ONEWIRE_RELEASE, ONEWIRE_LEVEL);
        self->success = false;
        for (ULONG attempt = 0; attempt < kTries && !self->success; ++attempt)
            self->success = fw::ReadOneWireRom(line, &self->code);
        // Signalled before the share is dropped, since the event lies in the block that Release
        // may free.
        KeSetEvent(&self->done, 0, FALSE);
        self->Release();
    }
};

} // namespace

bool ReadBoardSerialRom(UCHAR code[8], CBoardDevice* board)
{
    volatile ULONG* line = board->OneWireLine();
    if (line == nullptr)
        return false;
    auto* reader = static_cast<COneWireReader*>(AllocatePool(sizeof(COneWireReader), false));
    if (reader == nullptr)
        return false;
    RtlZeroMemory(reader, sizeof *reader);
    reader->line = line;
    // Both shares are counted before queueing, because the worker may finish before
    // ExQueueWorkItem returns.
    reader->holders = 2;
    KeInitializeEvent(&reader->done, SynchronizationEvent, FALSE);
    ExInitializeWorkItem(&reader->item, COneWireReader::Run, reader);
    ExQueueWorkItem(&reader->item, CriticalWorkQueue);
    // The result is looked at only after the signal; after a timeout the worker may still be
    // writing it.
    const bool read = WaitForObjectTimeout(&reader->done) == kWaitSignalled && reader->success;
    if (read)
        RtlCopyMemory(code, &reader->code, 8);
    // Comes after the copy, as the code lies in the block this may free.
    reader->Release();
    return read;
}

NTSTATUS IoctlReadBoardId(CBoardDevice* board, PVOID*, PVOID, ULONG, PVOID out, ULONG outLength, IoctlIrp&)
{
    if (outLength < 8)
        return STATUS_UNSUCCESSFUL;
    board->LockDevice();
    // Read into a local first, so the output buffer is written only on success.
    UCHAR code[8];
    const bool read = ReadBoardSerialRom(code, board);
    board->UnlockDevice();
    if (!read)
        return STATUS_UNSUCCESSFUL;
    RtlCopyMemory(out, code, sizeof code);
    return STATUS_SUCCESS;
}

} // namespace fw
