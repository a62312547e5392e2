// Host-to-board transfers: words written into board memory by the block-write engine
// in this board's protocol, through the framework's request engine (its DPC is the
// transfer DPC, the interrupt routine's bit 12 its done), and request 0xC06.
#include <sysrundelnovik/RundelNovikBoard.h>

#include <rundelnovik/RundelNovikRequests.h>

#include <framework/Pool.h>

using namespace fw;

namespace rn {

NTSTATUS CRundelNovikBoard::TransferToBoard(ULONG address, const ULONG* data, ULONG length, bool wait)
{
    CRequestEngine* requests = __atomic_load_n(&requests_, __ATOMIC_ACQUIRE);
    if (requests == nullptr || length % 4 != 0)
        return STATUS_UNSUCCESSFUL;
    return requests->QueueBlockWrite(address, data, length, wait);
}

NTSTATUS CRundelNovikBoard::WriteBoardMemory(ULONG offset, const UCHAR* data, ULONG length)
{
    if (length == 0)
        return STATUS_SUCCESS;
    // Inside the 4 MiB, in 64 bits: an offset near 4 GiB never wraps onto board memory.
    if (length % 4 != 0 || static_cast<ULONGLONG>(offset) + length > RN_BOARD_MEMORY_SIZE)
        return STATUS_UNSUCCESSFUL;
    // The engine reads whole words: the caller's bytes go in a word buffer of our own,
    // which also outlives the pieces nobody waits for.
    auto* words = static_cast<ULONG*>(AllocatePool(length, false));
    if (words == nullptr)
        return STATUS_NO_MEMORY;
    RtlCopyMemory(words, data, length);
    ULONG done = 0;
    NTSTATUS status = STATUS_SUCCESS;
    while (NT_SUCCESS(status) && done < length) {
        const ULONG left = length - done;
        const bool last = left < RN_BOARD_WRITE_WHOLE;
        const ULONG piece = last ? left : RN_BOARD_WRITE_PIECE;
        // Only the last piece is waited for: the engine runs the others in order first.
        status = TransferToBoard(RN_BOARD_MEMORY_BASE + offset + done, words + done / 4, piece, last);
        done += piece;
    }
    FreePool(words);
    return NT_SUCCESS(status) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// 0xC06: the output buffer's words at the input's board memory offset. PASSIVE_LEVEL.
NTSTATUS IoctlWriteBoardMemory(
    CBoardDevice* base, PVOID*, PVOID in, ULONG, PVOID out, ULONG outLength, IoctlIrp&)
{
    auto* board = static_cast<CRundelNovikBoard*>(base);
    const OffsetIn request = lumaproto::ReadLayout<OffsetIn>(in);
    return board->WriteBoardMemory(request.offset, static_cast<const UCHAR*>(out), outLength);
}

} // namespace rn
