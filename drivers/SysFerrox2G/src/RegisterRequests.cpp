// The register requests of the board: single registers and the local bus (0x80C),
// local-bus lists and the block writer (0xC00), and board memory (0xC06).
#include <sysferrox2g/BoardDevice.h>

#include <framework/Support.h>

using namespace fw;

namespace fx2g {

namespace {

constexpr ULONG kWindow1Limit = 0x1000000;
constexpr ULONG kWindow0First = 0x01000000;
constexpr ULONG kWindow0Last = 0x01FFFFFF;
constexpr ULONG kLocalBusFirst = 0xF1000000;
constexpr ULONG kLocalBusLast = 0xF1FFFFFF;
constexpr ULONG kLocalBusListFirst = 0xFFFFFF00;
constexpr ULONG kLocalBusListLast = 0xFFFFFF0F;
constexpr ULONG kBlockWriterList = 0x0E700000;
constexpr ULONG kBlockWriterPolls = 100;
constexpr ULONG kAllOnes = 0xFFFFFFFF;
constexpr ULONG kBoardMemoryBase = 0x40000000;
constexpr ULONG kBoardMemoryMirror = 0x10000000;
constexpr ULONG kPieceLimit = 0x10000;
constexpr ULONG kPiece = 0xFFFC;

ULONG WordAt(const void* buffer, ULONG index)
{
    ULONG word;
    RtlCopyMemory(&word, static_cast<const UCHAR*>(buffer) + 4 * index, sizeof word);
    return word;
}

// One whole register inside the window's mapping, in 64 bits.
NTSTATUS ReadWindowRegister(const BoardWindow& window, ULONG offset, ULONG* value)
{
    if (offset % 4 != 0 || !window.Holds(offset, 4))
        return STATUS_UNSUCCESSFUL;
    *value = READ_REGISTER_ULONG(window.Register(offset));
    return STATUS_SUCCESS;
}

// The block writer's burst, under the interrupt lock: the words, then one status read.
class CBlockWriteCall : public CSyncCall {
public:
    CBlockWriteCall(const BoardWindow* window, const ULONG* data, ULONG count)
        : window_(window)
        , data_(data)
        , count_(count)
    {
    }
    BOOLEAN Run() override
    {
        volatile ULONG* port = window_->Register(FX2G_REG_BLOCK_WRITER_DATA);
        for (ULONG i = 0; i < count_; ++i) {
            ULONG word;
            RtlCopyMemory(&word, data_ + i, sizeof word);
            WRITE_REGISTER_ULONG(port, word);
        }
        READ_REGISTER_ULONG(window_->Register(FX2G_REG_BLOCK_WRITER_STATUS));
        return TRUE;
    }

private:
    const BoardWindow* window_;
    const ULONG* data_;
    ULONG count_;
};

} // namespace

CBlockWriter::CBlockWriter(const BoardWindow* window, PKINTERRUPT interrupt)
    : window_(window)
    , interrupt_(interrupt)
{
    KeInitializeSemaphore(&lock_, 1, 1);
}

NTSTATUS CBlockWriter::Write(const ULONG* data, ULONG length)
{
    if (length == 0 || length % 4 != 0)
        return STATUS_UNSUCCESSFUL;
    KeWaitForSingleObject(&lock_, Executive, KernelMode, FALSE, nullptr);
    CBlockWriteCall call(window_, data, length / 4);
    bool done = false;
    if (RunSynchronized(interrupt_, call)) {
        volatile ULONG* status = window_->Register(FX2G_REG_BLOCK_WRITER_STATUS);
        for (ULONG check = 0; check < kBlockWriterPolls; ++check) {
            const ULONG value = READ_REGISTER_ULONG(status);
            // A board that left the bus reads all ones: that is no done bit.
            if (value == kAllOnes)
                break;
            if (value & FX2G_BLOCK_WRITER_DONE) {
                done = true;
                break;
            }
            if (check + 1 < kBlockWriterPolls)
                SleepMs(1);
        }
    }
    KeReleaseSemaphore(&lock_, IO_NO_INCREMENT, 1, FALSE);
    return done ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CFx2gBoardDevice::WriteBoardMemory(const ULONG* data, ULONG length, ULONG address)
{
    ULONG done = 0;
    while (done < length) {
        const ULONG remaining = length - done;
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
    NTSTATUS status = CFx2gBoardDevice::WriteBoardMemory(data, length, address + kBoardMemoryMirror);
    if (NT_SUCCESS(status))
        status = CFx2gBoardDevice::WriteBoardMemory(data, length, address);
    return status;
}

NTSTATUS IoctlReadRegister(fw::CBoardDevice* base, PVOID*, PVOID in, ULONG, PVOID out, ULONG, IoctlIrp&)
{
    auto* board = static_cast<CFx2gBoardDevice*>(base);
    const ULONG address = WordAt(in, 0);
    const BoardWindows& windows = *board->Windows();
    ULONG value = 0;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    board->LockDevice();
    if (address < kWindow1Limit)
        status = ReadWindowRegister(windows.window[1], address, &value);
    else if (address >= kWindow0First && address <= kWindow0Last)
        status = ReadWindowRegister(windows.window[0], address & 0xFFFFFF, &value);
    else if (address >= kLocalBusFirst && address <= kLocalBusLast)
        status = board->ReadLocalBus(address << 8, &value);
    board->UnlockDevice();
    if (NT_SUCCESS(status))
        RtlCopyMemory(out, &value, sizeof value);
    return status;
}

NTSTATUS IoctlWriteRegisterList(
    fw::CBoardDevice* base, PVOID*, PVOID in, ULONG inLength, PVOID, ULONG, IoctlIrp&)
{
    auto* board = static_cast<CFx2gBoardDevice*>(base);
    const ULONG first = WordAt(in, 0);
    const ULONG count = inLength / 4;
    if (first >= kLocalBusListFirst && first <= kLocalBusListLast) {
        for (ULONG i = 1; i < count; ++i) {
            ULONG answer = 0;
            // A transaction the controller never took fails the list: the rest would
            // run on a mailbox in an unknown state.
            NTSTATUS status = board->ReadLocalBus(WordAt(in, i), &answer);
            if (!NT_SUCCESS(status))
                return status;
        }
        return STATUS_SUCCESS;
    }
    if (first == kBlockWriterList) {
        CBlockWriter* writer = board->BlockWriter();
        if (writer == nullptr)
            return STATUS_UNSUCCESSFUL;
        return writer->Write(reinterpret_cast<const ULONG*>(static_cast<const UCHAR*>(in) + 4), inLength - 4);
    }
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS IoctlBoardWrite(
    fw::CBoardDevice* base, PVOID*, PVOID in, ULONG, PVOID out, ULONG outLength, IoctlIrp&)
{
    auto* board = static_cast<CFx2gBoardDevice*>(base);
    return board->WriteBoardMemory(static_cast<const ULONG*>(out), outLength, WordAt(in, 0));
}

} // namespace fx2g
