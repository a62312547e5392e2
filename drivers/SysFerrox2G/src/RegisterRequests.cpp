// The register requests of the board: single registers and the local bus (0x80C),
// local-bus lists and the block writer (0xC00), and board memory (0xC06).
#include <sysferrox2g/BoardDevice.h>

#include <framework/BlockWriter.h>
#include <framework/Support.h>

using namespace fw;

namespace fx2g {

namespace {

constexpr ULONG kBoardMemoryBase = 0x40000000;
constexpr ULONG kBoardMemoryMirror = 0x10000000;
// Remainders below kPieceLimit go out whole, so a piece can be 0xFFFF bytes; kPiece is used only
// from 0x10000 up and stays a multiple of four.
constexpr ULONG kPieceLimit = 0x10000;
constexpr ULONG kPiece = 0xFFFC;

// Reads and list writes are both routed by this one table, so a changed range moves both.
constexpr fw::RegisterRoutes kRoutes = {
    .boardWindowLimit = 0x1000000,
    .bridgeFirst = 0x01000000,
    .bridgeLast = 0x01FFFFFF,
    .localBusFirst = 0xF1000000,
    .localBusLast = 0xF1FFFFFF,
    .localBusShift = 8,
    .localBusListFirst = 0xFFFFFF00,
    .localBusListLast = 0xFFFFFF0F,
    .blockWriterList = 0x0E700000,
};

// Copies the bytes out instead of casting, so the buffer needs no alignment; index counts 4-byte
// words.
ULONG WordAt(const void* buffer, ULONG index)
{
    ULONG word;
    RtlCopyMemory(&word, static_cast<const UCHAR*>(buffer) + 4 * index, sizeof word);
    return word;
}

} // namespace

const fw::BlockWriterRegisters CFx2gBoardDevice::kBlockWriterRegisters = {
    .data = FX2G_REG_BLOCK_WRITER_DATA,
    .status = FX2G_REG_BLOCK_WRITER_STATUS,
    .done = FX2G_BLOCK_WRITER_DONE,
    .polls = 100,
};

fw::RegisterTargets CFx2gBoardDevice::RegisterTargets()
{
    return { Windows(), &mailbox_, blockWriter_ };
}

// length and address are in bytes. A zero length queues nothing and succeeds; a failure stops the
// loop, with the earlier pieces already queued.
NTSTATUS CFx2gBoardDevice::WriteBoardMemory(const ULONG* data, ULONG length, ULONG address)
{
    ULONG done = 0;
    while (done < length) {
        const ULONG remaining = length - done;
        // A length of 0x10000 gives pieces of 0xFFFC and 4, the second marked last. A cut piece is
        // whole words, which keeps done / 4 exact.
        const ULONG piece = remaining < kPieceLimit ? remaining : kPiece;
        const bool last = piece == remaining;
        const NTSTATUS status
            = QueueBlockWrite(kBoardMemoryBase + address + done, data + done / 4, piece, last);
        if (!NT_SUCCESS(status))
            return status;
        done += piece;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CModelBoardDevice::WriteBoardMemory(const ULONG* data, ULONG length, ULONG address)
{
    // The mirror is written first: address 0x100 goes to 0x50000100, then to 0x40000100. If the
    // mirror fails, the second write is not tried.
    NTSTATUS status = CFx2gBoardDevice::WriteBoardMemory(data, length, address + kBoardMemoryMirror);
    if (NT_SUCCESS(status))
        status = CFx2gBoardDevice::WriteBoardMemory(data, length, address);
    return status;
}

NTSTATUS IoctlReadRegister(fw::CBoardDevice* base, PVOID*, PVOID in, ULONG, PVOID out, ULONG, IoctlIrp&)
{
    auto* board = static_cast<CFx2gBoardDevice*>(base);
    return fw::ReadRoutedRegister(kRoutes, board->RegisterTargets(), board, in, out);
}

NTSTATUS IoctlWriteRegisterList(
    fw::CBoardDevice* base, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp&)
{
    auto* board = static_cast<CFx2gBoardDevice*>(base);
    return fw::WriteRoutedRegisterList(kRoutes, board->RegisterTargets(), in, inLength);
}

// The data to write comes from the request's output buffer; the input buffer holds only the board
// address, in its first word.
NTSTATUS IoctlBoardWrite(
    fw::CBoardDevice* base, PVOID*, PVOID in, ULONG, PVOID out, ULONG outLength, IoctlIrp&)
{
    auto* board = static_cast<CFx2gBoardDevice*>(base);
    return board->WriteBoardMemory(static_cast<const ULONG*>(out), outLength, WordAt(in, 0));
}

} // namespace fx2g
