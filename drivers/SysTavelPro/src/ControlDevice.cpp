/*
 * Handles the requests sent to the driver's control device and routes them to the boards. The
 * constructor publishes the device under a DosDevices link, and opening it enables interrupts on
 * the boards that are ready. DeviceControl works out the buffers, then Dispatch checks the lengths
 * against the rule for the code and either answers itself or goes through ToBoard to one board. A
 * board used outside the topology lock is held between TakeBoard and GiveBoard, while BoardAt
 * pointers are used only with that lock held.
 */
#include "systavelpro/ControlDevice.h"

#include "systavelpro/Board.h"
#include "systavelpro/Topology.h"

#include <tavelpro/TavelRequests.h>

namespace tp {

using namespace tavel;

namespace {

LONG volatile g_openCounter = 0;

} // namespace

CControlDevice::CControlDevice(const TavelBirth& birth)
    : CTavelDeviceBase(birth)
{
    g_openCounter = 0;
    // UNICODE_STRING sizes are in bytes, and one WCHAR of the buffer is kept out of the capacity:
    // a 64-character buffer would give a MaximumLength of 126.
    linkName_ = { 0, static_cast<USHORT>((kNameCharacters - 1) * sizeof(WCHAR)), linkBuffer_ };
    RtlAppendUnicodeToString(&linkName_, u"\\DosDevices\\");
    AppendAnsiToUnicode(&linkName_, Name() != nullptr ? Name() : "");
    WCHAR deviceBuffer[kNameCharacters] {};
    UNICODE_STRING deviceName { 0, static_cast<USHORT>((kNameCharacters - 1) * sizeof(WCHAR)), deviceBuffer };
    RtlAppendUnicodeToString(&deviceName, u"\\Device\\");
    AppendAnsiToUnicode(&deviceName, Name() != nullptr ? Name() : "");
    if (!NT_SUCCESS(IoCreateSymbolicLink(&linkName_, &deviceName)))
        return; // stays initialising: nobody can open it
    // Tells the destructor that this object made the link, so a name whose creation failed is not
    // deleted there.
    linked_ = true;
    DeviceObject()->Flags |= DO_POWER_PAGABLE | DO_BUFFERED_IO | DO_DIRECT_IO;
    DeviceObject()->Flags &= ~DO_DEVICE_INITIALIZING;
    DeviceObject()->StackSize += 3;
    // Count 1 with limit 1 makes the semaphore a lock for one opener at a time. Unlike a mutex it
    // has no owning thread, so taking it twice on one path would hang.
    KeInitializeSemaphore(&openLock_, 1, 1);
}

CControlDevice::~CControlDevice()
{
    if (linked_)
        IoDeleteSymbolicLink(&linkName_);
}

// The file context is a running number cast to a pointer, starting at 1 after construction, so it
// must not be dereferenced. It is handed out before the outcome is known, so a refused open uses
// up a number too.
NTSTATUS CControlDevice::Create(PVOID* fsContext, PIRP irp)
{
    *fsContext = reinterpret_cast<PVOID>(static_cast<LONG_PTR>(InterlockedIncrement(&g_openCounter)));
    KeWaitForSingleObject(&openLock_, Executive, KernelMode, FALSE, nullptr);
    // Lock order is openLock_ first, then the topology, released in reverse. Both are free again
    // before the IRP is completed.
    LockTopology();
    NTSTATUS status = STATUS_SUCCESS;
    // Runs on each open until one board is found. After that scanned_ lets later opens skip the
    // count, and an open that finds no board fails and leaves the next one to try again.
    if (!scanned_) {
        // The decoders' schedulers are made here once they come; a board must exist.
        ULONG living = 0;
        for (ULONG i = 0; i < BoardCount(); ++i)
            if (BoardAt(i) != nullptr)
                ++living;
        if (living != 0)
            scanned_ = true;
        else
            status = STATUS_UNSUCCESSFUL;
    }
    // Done on every successful open, not just the first, so a board that became ready in between
    // gets its interrupts at the next open.
    if (NT_SUCCESS(status))
        for (ULONG i = 0; i < BoardCount(); ++i)
            if (CTavelBoard* board = BoardAt(i); board != nullptr && board->IsReady())
                board->EnableInterrupts();
    UnlockTopology();
    KeReleaseSemaphore(&openLock_, IO_NO_INCREMENT, 1, FALSE);
    return Complete(irp, status);
}

NTSTATUS CControlDevice::Close(PVOID*, PIRP irp)
{
    // What an opener made (buffers, channels, signal queues) is released here as those
    // objects come.
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS CControlDevice::Read(PIRP irp)
{
    return Complete(irp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS CControlDevice::Write(PIRP irp)
{
    return Complete(irp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS CControlDevice::Pnp(PIRP irp)
{
    return Complete(irp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS CControlDevice::Power(PIRP irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    // Has to come before completion, while the driver still owns the power IRP.
    PoStartNextPowerIrp(irp);
    return Complete(irp, STATUS_SUCCESS);
}

void CControlDevice::StartIo(PIRP) { }

NTSTATUS CControlDevice::DeviceControl(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    // For buffered codes this is the same memory as out, so a handler must read its input before
    // it writes its answer.
    PVOID in = inLength != 0 ? irp->AssociatedIrp.SystemBuffer : nullptr;
    PVOID out = nullptr;
    // Buffered codes answer in the system buffer and the others through the MDL. Mapping the MDL
    // can fail and leave out null, which Dispatch refuses for codes whose rule demands output.
    if (outLength != 0) {
        if (lumaproto::MethodOf(code) == lumaproto::kMethodBuffered)
            out = irp->AssociatedIrp.SystemBuffer;
        else if (irp->MdlAddress != nullptr)
            out = MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
    }
    ULONG_PTR information = 0;
    const NTSTATUS status = Dispatch(code, in, inLength, out, outLength, &information);
    // A failed request reports zero bytes, whatever the handler had stored in information.
    return Complete(irp, status, NT_SUCCESS(status) ? information : 0);
}

NTSTATUS CControlDevice::ToBoard(
    ULONG board, ULONG code, PVOID in, ULONG inLength, PVOID out, ULONG outLength, ULONG_PTR* information)
{
    CTavelBoard* card = TakeBoard(board);
    if (card == nullptr)
        return STATUS_UNSUCCESSFUL;
    const NTSTATUS status = card->Request(code, in, inLength, out, outLength, information);
    GiveBoard(card);
    return status;
}

// A code needs both a length rule and a case here: without a rule it ends as
// STATUS_INVALID_PARAMETER, with a rule but no case as STATUS_NOT_IMPLEMENTED.
NTSTATUS CControlDevice::Dispatch(
    ULONG code, PVOID in, ULONG inLength, PVOID out, ULONG outLength, ULONG_PTR* information)
{
    const LengthRule* rule = FindRule(code);
    if (rule == nullptr)
        return STATUS_INVALID_PARAMETER;
    LockTopology();
    // A snapshot: boards may come or go once the lock is dropped, so later code must still cope
    // with a null board.
    const ULONG boards = BoardCount();
    UnlockTopology();
    // The handlers below read in and write out without null checks of their own, so they depend on
    // the rule's minimums being right. The status for a misfit also comes from the rule.
    if ((rule->minIn != 0 && in == nullptr) || (rule->minOut != 0 && out == nullptr)
        || !LengthsFit(*rule, inLength, outLength, boards))
        return static_cast<NTSTATUS>(rule->status);

    switch (code) {
    case TP_READ_BOARD_ID:
    case TP_WRITE_EEPROM:
    case TP_READ_EEPROM:
    case TP_UPDATE_FIRMWARE: {
        // These requests carry the board index in their second word; others below use the first.
        const ULONG board = WordAt(in, 1);
        if (code == TP_UPDATE_FIRMWARE && board > boards)
            return STATUS_UNSUCCESSFUL;
        return ToBoard(board, code, in, inLength, out, outLength, information);
    }
    case TP_READ_REGISTER:
        return ToBoard(WordAt(in, 1), code, in, inLength, out, outLength, information);
    case TP_MANY_MAP_REGISTERS: {
        CTavelBoard* card = TakeBoard(WordAt(in, 0));
        if (card == nullptr)
            return STATUS_INVALID_PARAMETER;
        lumaproto::WriteLayout(out, WordOut { card->HasManyMapRegisters() ? 1u : 0u });
        *information = sizeof(WordOut);
        GiveBoard(card);
        return STATUS_SUCCESS;
    }
    case TP_BOARD_COUNT:
        lumaproto::WriteLayout(out, WordOut { boards });
        *information = sizeof(WordOut);
        return STATUS_SUCCESS;
    case TP_BOARD_TYPES: {
        LockTopology();
        // Runs to the count that the length check was given, not a fresh one, so the output keeps
        // to that size: 3 boards fill 12 bytes.
        for (ULONG i = 0; i < boards; ++i) {
            CTavelBoard* card = BoardAt(i);
            // An empty or unready slot still gets an entry, which keeps the position in the array
            // equal to the board index.
            const ULONG type = card != nullptr && card->IsReady() ? card->TypeCode() : TAVEL_TYPE_NOT_READY;
            memcpy(static_cast<UCHAR*>(out) + 4 * i, &type, sizeof type);
        }
        UnlockTopology();
        *information = 4 * boards;
        return STATUS_SUCCESS;
    }
    case TP_ARM_WATCHDOG: {
        // Every board with a watchdog takes the mode; the others have nothing to arm.
        const auto mode = static_cast<LONG>(WordAt(in, 0));
        for (ULONG i = 0; i < boards; ++i) {
            CTavelBoard* card = TakeBoard(i);
            if (card == nullptr)
                continue;
            if (card->Watchdog() != nullptr)
                card->Watchdog()->Arm(mode);
            GiveBoard(card);
        }
        return STATUS_SUCCESS;
    }
    case TP_BOARD_INFO:
        return ToBoard(WordAt(in, 0), code, in, inLength, out, outLength, information);
    case TP_CHANNEL_TABLE: {
        const auto header = lumaproto::ReadLayout<ChannelTableIn>(in);
        // The operation sits in the bits above the shift. It is tested before a board is taken, so
        // this early return has nothing to give back.
        if ((header.keyAndOperation >> TP_TABLE_OPERATION_SHIFT) != TP_TABLE_WRITE_REGISTERS) {
            DbgPrint("TAVELPRO: request 0x%X operation %u: channels are not built yet\n",
                static_cast<unsigned>(code),
                static_cast<unsigned>(header.keyAndOperation >> TP_TABLE_OPERATION_SHIFT));
            return STATUS_NOT_IMPLEMENTED;
        }
        CTavelBoard* card = TakeBoard(header.board);
        if (card == nullptr)
            return STATUS_UNSUCCESSFUL;
        // The payload starts right after the header. The subtraction is unsigned, so the length
        // rule for this code must demand at least a whole header.
        const NTSTATUS status = card->IsReady() ? card->ChannelSetup(header.decoder,
                                    static_cast<UCHAR*>(in) + sizeof header, inLength - sizeof header)
                                                : STATUS_ACCESS_DENIED;
        GiveBoard(card);
        return status;
    }
    default:
        DbgPrint("TAVELPRO: request 0x%X is not served yet\n", static_cast<unsigned>(code));
        return STATUS_NOT_IMPLEMENTED;
    }
}

} // namespace tp
