// The board's three small engines: block transfers into board memory (the request
// engine over the block-write engine), the local-bus transactions of its two targets
// and the command FIFO's blocks.
#include <sysvideobridge/Board.h>

#include <videobridge/VideoBridgeRequests.h>

using namespace fw;

namespace vbr {

namespace {

constexpr fw::RegisterRoutes kRoutes = {
    .boardWindowLimit = VB_READ_WINDOW_LIMIT,
    // No bridge registers by address on this board: an empty range.
    .bridgeFirst = 0xFFFFFFFF,
    .bridgeLast = 0,
    .localBusFirst = VB_READ_LOCAL_BUS1,
    .localBusLast = VB_READ_LOCAL_BUS1 + VB_READ_LOCAL_BUS_SPAN - 1,
    .localBusShift = VB_READ_LOCAL_BUS_SHIFT,
    .localBusListFirst = VB_LIST_LOCAL_BUS_FIRST,
    .localBusListLast = VB_LIST_LOCAL_BUS_LAST,
    .blockWriterList = VB_LIST_COMMAND_FIFO,
    .localBus0First = VB_READ_LOCAL_BUS0,
    .localBus0Last = VB_READ_LOCAL_BUS0 + VB_READ_LOCAL_BUS_SPAN - 1,
    .listTargetBit = VB_LIST_TARGET_BIT,
};

} // namespace

const fw::RegisterRoutes& VideoBridgeRoutes()
{
    return kRoutes;
}

fw::RegisterTargets CVideoBridgeBoard::RegisterTargets()
{
    return {
        .windows = &windows_, .localBus = &localBus_[1], .blockWriter = fifo_, .localBus0 = &localBus_[0]
    };
}

NTSTATUS CVideoBridgeBoard::BlockTransfer(ULONG localAddress, const ULONG* data, ULONG length, bool wait)
{
    if (requests_ == nullptr || length == 0 || length % 4 != 0)
        return STATUS_UNSUCCESSFUL;
    return requests_->QueueBlockWrite(localAddress, data, length, wait);
}

NTSTATUS CVideoBridgeBoard::WriteBoardMemory(ULONG offset, const ULONG* data, ULONG length)
{
    // The whole range inside board memory, summed in 64 bits: an offset near 4 GiB
    // must not wrap into a small local address.
    if (offset % 4 != 0 || length % 4 != 0 || ULONGLONG { offset } + length > BoardMemoryBytes(Build()))
        return STATUS_UNSUCCESSFUL;
    ULONG done = 0;
    while (done < length) {
        const ULONG remaining = length - done;
        const ULONG piece = remaining < VB_TRANSFER_PIECE_LIMIT ? remaining : VB_TRANSFER_PIECE;
        const bool last = piece == remaining;
        const NTSTATUS status
            = BlockTransfer(VB_BOARD_MEMORY_BASE + offset + done, data + done / 4, piece, last);
        if (!NT_SUCCESS(status))
            return status;
        done += piece;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CVideoBridgeBoard::LocalBusTransaction(ULONG word, ULONG target, ULONG* reply)
{
    return localBus_[target & 1].ReadLocalBus(word, reply);
}

NTSTATUS CVideoBridgeBoard::FifoBlockWrite(const ULONG* words, ULONG length)
{
    return fifo_ != nullptr ? fifo_->Write(words, length) : STATUS_UNSUCCESSFUL;
}

} // namespace vbr
