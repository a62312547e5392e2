// The block writer and the register requests routed by address.
#include <framework/BlockWriter.h>
#include <framework/Support.h>

namespace fw {

namespace {

constexpr ULONG kAllOnes = 0xFFFFFFFF;

// Goes through a memory copy, so the request buffer needs no alignment. `index` counts words:
// index 3 reads bytes 12 to 15, and the caller must know that the buffer reaches that far.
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
    CBlockWriteCall(
        const BlockWriterRegisters& registers, const BoardWindow* window, const ULONG* data, ULONG count)
        : registers_(registers)
        , window_(window)
        , data_(data)
        , count_(count)
    {
    }
    BOOLEAN Run() override
    {
        volatile ULONG* port = window_->Register(registers_.data);
        for (ULONG i = 0; i < count_; ++i) {
            ULONG word;
            RtlCopyMemory(&word, data_ + i, sizeof word);
            WRITE_REGISTER_ULONG(port, word);
        }
        // kStatusRegister is a marker for the status register; another value is itself the offset
        // to read. The value read is dropped: on PCI, a read from the device pushes the posted
        // writes out ahead of it.
        const ULONG after = registers_.afterWrite == BlockWriterRegisters::kStatusRegister
            ? registers_.status
            : registers_.afterWrite;
        READ_REGISTER_ULONG(window_->Register(after));
        return TRUE;
    }

private:
    const BlockWriterRegisters& registers_;
    const BoardWindow* window_;
    const ULONG* data_;
    ULONG count_;
};

} // namespace

CBlockWriter::CBlockWriter(
    const BlockWriterRegisters& registers, const BoardWindow* window, PKINTERRUPT interrupt)
    : registers_(registers)
    , window_(window)
    , interrupt_(interrupt)
{
    KeInitializeSemaphore(&lock_, 1, 1);
}

// Sends one block, then polls for the done bit. A `depthBytes` of 0 means no upper limit. Once the
// length checks pass, a refused burst, an all-ones status and polls running out all end in
// STATUS_UNSUCCESSFUL.
NTSTATUS CBlockWriter::Write(const ULONG* data, ULONG length)
{
    if (length == 0 || length % 4 != 0)
        return STATUS_UNSUCCESSFUL;
    // The words go under the interrupt lock: a block the writer cannot hold would keep
    // the interrupt out for as long as the caller likes.
    if (registers_.depthBytes != 0 && length > registers_.depthBytes)
        return STATUS_INVALID_PARAMETER;
    KeWaitForSingleObject(&lock_, Executive, KernelMode, FALSE, nullptr);
    CBlockWriteCall call(registers_, window_, data, length / 4);
    bool done = false;
    if (RunSynchronized(interrupt_, call)) {
        volatile ULONG* status = window_->Register(registers_.status);
        // With 3 polls the status is read up to three times with two pauses between; with 0 polls
        // the write fails without a status read here.
        for (ULONG check = 0; check < registers_.polls; ++check) {
            const ULONG value = READ_REGISTER_ULONG(status);
            // A board that left the bus reads all ones: that is no done bit.
            if (value == kAllOnes)
                break;
            if (value & registers_.done) {
                done = true;
                break;
            }
            if (check + 1 < registers_.polls) {
                // The stall keeps the processor busy, which suits short delays; SleepMs(1) gives
                // it up for 18 ms, by the n + 17 rule of SleepMs.
                if (registers_.pollMicroseconds != 0)
                    KeStallExecutionProcessor(registers_.pollMicroseconds);
                else
                    SleepMs(1);
            }
        }
    }
    KeReleaseSemaphore(&lock_, IO_NO_INCREMENT, 1, FALSE);
    return done ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// The first matching route wins, so the order of the tests matters. An address in the localBus
// range still reaches the localBus0 test when there is no localBus target. `out` is written on
// success only.
NTSTATUS ReadRoutedRegister(const RegisterRoutes& routes, const RegisterTargets& targets, CBoardDevice* board,
    const void* in, PVOID out)
{
    const ULONG address = WordAt(in, 0);
    const BoardWindows& windows = *targets.windows;
    ULONG value = 0;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    board->LockDevice();
    // Window 1 takes the address as its offset. A bridge address keeps its low 24 bits: 0x12000010
    // would read offset 0x10 of window 0.
    if (address < routes.boardWindowLimit)
        status = ReadWindowRegister(windows.window[1], address, &value);
    else if (address >= routes.bridgeFirst && address <= routes.bridgeLast)
        status = ReadWindowRegister(windows.window[0], address & 0xFFFFFF, &value);
    else if (address >= routes.localBusFirst && address <= routes.localBusLast && targets.localBus != nullptr)
        status = targets.localBus->ReadLocalBus(address << routes.localBusShift, &value);
    else if (routes.localBus0Last != 0 && address >= routes.localBus0First && address <= routes.localBus0Last
        && targets.localBus0 != nullptr)
        status = targets.localBus0->ReadLocalBus(address << routes.localBusShift, &value);
    board->UnlockDevice();
    if (NT_SUCCESS(status))
        RtlCopyMemory(out, &value, sizeof value);
    return status;
}

// The first word picks the target and is not sent itself, so `in` must hold at least that word. On
// the local bus route, 12 bytes give a count of 3 and words 1 and 2 go out.
NTSTATUS WriteRoutedRegisterList(
    const RegisterRoutes& routes, const RegisterTargets& targets, const void* in, ULONG inLength)
{
    const ULONG first = WordAt(in, 0);
    const ULONG count = inLength / 4;
    if (first >= routes.localBusListFirst && first <= routes.localBusListLast) {
        CLocalBus* target = routes.listTargetBit != 0 && (first & routes.listTargetBit) == 0
            ? targets.localBus0
            : targets.localBus;
        if (target == nullptr)
            return STATUS_UNSUCCESSFUL;
        // List words reach ReadLocalBus as they are, without the shift ReadRoutedRegister applies.
        // The answers are dropped; only the status counts.
        for (ULONG i = 1; i < count; ++i) {
            ULONG answer = 0;
            // A transaction the controller never took fails the list: the rest would
            // run on a mailbox in an unknown state.
            NTSTATUS status = target->ReadLocalBus(WordAt(in, i), &answer);
            if (!NT_SUCCESS(status))
                return status;
        }
        return STATUS_SUCCESS;
    }
    if (first == routes.blockWriterList) {
        if (targets.blockWriter == nullptr)
            return STATUS_UNSUCCESSFUL;
        // An input of 20 bytes leaves 16, four words, for the writer. A lone selector arrives as
        // length 0, which Write refuses.
        return targets.blockWriter->Write(
            reinterpret_cast<const ULONG*>(static_cast<const UCHAR*>(in) + 4), inLength - 4);
    }
    return STATUS_UNSUCCESSFUL;
}

} // namespace fw
