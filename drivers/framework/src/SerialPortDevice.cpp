// The serial port device: construction, names and registration, open and close, and the
// board's side. Its queues, time-outs, line state and requests have files of their own.
#include <framework/SerialPortDevice.h>

#include "SerialPortCompletion.h"

#include <framework/DriverTraits.h>
#include <framework/FirmwareFile.h>
#include <framework/Pool.h>
#include <framework/Support.h>

#include <cstring>

namespace fw {

namespace {

// Brings a serial port device up on top of a board device, names it, and carries opens, closes and
// board requests through to the board's stack. StartSerialPort builds the port and RegisterComPort
// gives it timers, links and a SERIALCOMM value; a failure there is cleaned up by
// RemoveSerialPort, like an ordinary removal. Removal sets gone_ before it ends the requests, and
// Create, Close, Cleanup and SystemControl look at it before they call the board. open_ and
// deleteOnClose_, changed under the device lock, settle whether Close or the removal deletes the
// object.
constexpr WCHAR kDosDevices[] = u"\\DosDevices\\";
constexpr WCHAR kSerialComm[] = u"SERIALCOMM";
// sizeof counts the terminating zero too: the array has 13 elements, and the prefix counts as 12.
constexpr ULONG kDosDevicesCharacters = sizeof kDosDevices / sizeof(WCHAR) - 1;
// A COM link is a name record too: "\DosDevices\" and the COM name fit 79 characters.
constexpr ULONG kComNameCharacters = kKmNameCharacters - kDosDevicesCharacters;

// A COM name becomes a link in \DosDevices: nothing that would leave that directory,
// nothing empty, nothing longer than a name record holds.
bool UsableComName(PCWSTR name)
{
    ULONG length = 0;
    for (; name[length] != 0; ++length) {
        // The length is tested only while a character is there, so a name of exactly
        // kComNameCharacters passes and one more fails.
        if (length >= kComNameCharacters || name[length] == u'\\' || name[length] == u'/')
            return false;
    }
    if (length == 0)
        return false;
    // Refuses just "." and "..": a longer name that starts with a dot, such as ".A" or "...",
    // passes.
    if (name[0] == u'.' && (length == 1 || (length == 2 && name[1] == u'.')))
        return false;
    return true;
}

// "\DosDevices\" + `name` in a new pool block; false when the pool had no room.
bool DosLinkName(PCWSTR name, UNICODE_STRING* link)
{
    const USHORT bytes = kKmNameBytes;
    // The block has the size of a whole name record, which holds the prefix and a name that
    // UsableComName let through. On true the caller owns link->Buffer and gives it back with
    // FreePool.
    auto* buffer = static_cast<PWSTR>(AllocatePool(bytes, false));
    if (buffer == nullptr)
        return false;
    *link = { 0, bytes, buffer };
    RtlAppendUnicodeToString(link, kDosDevices);
    RtlAppendUnicodeToString(link, name);
    return true;
}

// Wakes the thread that sent the IRP and stops its completion there, so that the IRP still belongs
// to that thread, which may read its status, free it or complete it later.
NTSTATUS OnSynchronousDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace

// The queues take only the address of portLock_ here; the lock itself is initialized in the body,
// so nothing may be queued earlier.
CSerialPortDevice::CSerialPortDevice(const KmDeviceBirth& birth, CBoardDevice* board, ULONG portIndex)
    : CKmDevice(birth)
    , board_(board)
    , portIndex_(portIndex)
    , baudQueue_(&portLock_)
    , writeQueue_(&portLock_)
    , readQueue_(&portLock_)
{
    KeInitializeSpinLock(&portLock_);
    PDEVICE_OBJECT device = DeviceObject();
    // Opens, system control and the board requests travel on to the board's stack.
    device->StackSize = static_cast<CCHAR>(board->DeviceObject()->StackSize + 1);
    device->Flags |= DO_POWER_PAGABLE;
    // The I/O manager lets nobody open the device while this flag is set, so it goes last, after
    // the lock and the stack size.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
}

CSerialPortDevice::~CSerialPortDevice()
{
    // Before comName_ is freed, because the link's name is built from it again.
    DeleteComLink();
    FreePool(comName_);
    comName_ = nullptr;
}

void CSerialPortDevice::ScalarDelete(ULONG flags)
{
    CKmDevice::ScalarDelete(flags);
}

// ---- names and registration

NTSTATUS CSerialPortDevice::RegisterComPort()
{
    // A timer that could not be made stays null. StartSerialPort then removes the port, and Remove
    // skips the null ones.
    readTotalTimer_ = new CTimer(this, OnReadTotalTimeout);
    readIntervalTimer_ = new CTimer(this, OnReadIntervalTimeout);
    writeTimer_ = new CTimer(this, OnWriteTimeout);
    if (readTotalTimer_ == nullptr || readIntervalTimer_ == nullptr || writeTimer_ == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;

    const DriverTraits& traits = *g_driverTraits;
    if (traits.firmwareKey != nullptr) {
        RegistryValue value;
        // The zeroed second entry ends the table. The one value asked for is named after the
        // device, and its data is the COM name.
        RTL_QUERY_REGISTRY_TABLE table[2] {};
        table[0].QueryRoutine = QueryRegistryValueCallback;
        table[0].Name = DeviceName()->Buffer;
        table[0].EntryContext = &value;
        // A missing key or value is no error: the port keeps its own link only.
        const NTSTATUS query
            = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, traits.firmwareKey, table, nullptr, nullptr);
        // Three outcomes: a usable string becomes the COM name, an unusable string or a wrong type
        // is logged and dropped, and an absent value leaves comName_ null. "COM5" is taken, while
        // a name with a backslash is ignored without failing the port.
        const bool bad = query == STATUS_OBJECT_TYPE_MISMATCH || value.type == REG_DWORD
            || (value.type == REG_SZ && !UsableComName(value.string));
        if (bad) {
            DbgPrint("%sCOM name for %wZ ignored\n", traits.banner, DeviceName());
            FreePool(value.string);
        } else if (value.type == REG_SZ) {
            // The string's pool block now belongs to the port; the destructor frees it.
            comName_ = value.string;
        }
    }

    NTSTATUS status = CreateLink();
    if (!NT_SUCCESS(status) || comName_ == nullptr)
        return status;
    UNICODE_STRING link;
    if (!DosLinkName(comName_, &link))
        return STATUS_INSUFFICIENT_RESOURCES;
    status = IoCreateUnprotectedSymbolicLink(&link, const_cast<PUNICODE_STRING>(DeviceName()));
    FreePool(link.Buffer);
    if (!NT_SUCCESS(status))
        return status;
    // Noted before the registry write, so that when the write fails, the removal that follows
    // still deletes the link.
    comLinkCreated_ = true;
    ULONG characters = 0;
    while (comName_[characters] != 0)
        ++characters;
    // The size is in bytes and includes the terminating zero: "COM3" has 4 characters and is
    // written as 10 bytes.
    status = RtlWriteRegistryValue(RTL_REGISTRY_DEVICEMAP, kSerialComm, DeviceName()->Buffer, REG_SZ,
        comName_, (characters + 1) * sizeof(WCHAR));
    serialCommWritten_ = NT_SUCCESS(status);
    return status;
}

// Runs from SurpriseRemove, Remove and the destructor. Both flags are cleared on the way, so a
// repeated call does nothing.
void CSerialPortDevice::DeleteComLink()
{
    // The value exists exactly while the link does.
    if (serialCommWritten_)
        RtlDeleteRegistryValue(RTL_REGISTRY_DEVICEMAP, kSerialComm, DeviceName()->Buffer);
    serialCommWritten_ = false;
    if (comLinkCreated_) {
        UNICODE_STRING link;
        if (DosLinkName(comName_, &link)) {
            IoDeleteSymbolicLink(&link);
            FreePool(link.Buffer);
        }
    }
    comLinkCreated_ = false;
}

NTSTATUS CSerialPortDevice::Remove()
{
    // Set before the requests are ended. A start that holds portLock_ then either sees the flag
    // and refuses, or has already made its request current, where EndRequests finds it.
    InterlockedExchange(&gone_, 1);
    EndRequests(STATUS_NO_SUCH_DEVICE);
    // The destructors wait out a callback already running.
    for (CTimer** timer : { &readTotalTimer_, &readIntervalTimer_, &writeTimer_ }) {
        if (*timer != nullptr)
            (*timer)->ScalarDelete(CPoolObject::kDeleteMemory);
        *timer = nullptr;
    }
    DeleteLink();
    DeleteComLink();
    return STATUS_SUCCESS;
}

// Keeps the timers, the device's own link and the object, which are left for Remove and the
// deletion after it.
void CSerialPortDevice::SurpriseRemove()
{
    InterlockedExchange(&gone_, 1);
    EndRequests(STATUS_NO_SUCH_DEVICE);
    DeleteComLink();
}

bool CSerialPortDevice::Gone() const
{
    // Swaps 0 for 0, so the value never changes; the call is used as an atomic read with a full
    // barrier, and the cast is there because it takes a non-const pointer.
    return InterlockedCompareExchange(const_cast<LONG volatile*>(&gone_), 0, 0) != 0;
}

NTSTATUS CSerialPortDevice::Refuse(PIRP irp)
{
    Finish(irp, STATUS_NO_SUCH_DEVICE, 0, IO_NO_INCREMENT);
    return STATUS_NO_SUCH_DEVICE;
}

// True means the caller now holds the port open and ends that with ClearOpen. False means it was
// open already: a ClearOpen then would drop somebody else's hold.
bool CSerialPortDevice::TryHoldOpen()
{
    LockDevice();
    const bool held = !open_;
    open_ = true;
    UnlockDevice();
    return held;
}

void CSerialPortDevice::ClearOpen()
{
    LockDevice();
    open_ = false;
    UnlockDevice();
}

// Reads without the device lock, so the answer may be out of date as soon as it is returned.
bool CSerialPortDevice::IsOpen() const
{
    return __atomic_load_n(&open_, __ATOMIC_ACQUIRE);
}

// ---- open, close and the file requests

NTSTATUS CSerialPortDevice::SendBoardIoctl(ULONG code, PFILE_OBJECT file)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io {};
    ULONG port = portIndex_;
    // The I/O manager frees this IRP when it completes, so it is not touched after the call. The
    // port's index is its whole input.
    PIRP irp = IoBuildDeviceIoControlRequest(
        code, board_->DeviceObject(), &port, sizeof port, nullptr, 0, FALSE, &done, &io);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The board knows the open by its file: the owner id its open gave it.
    IoGetNextIrpStackLocation(irp)->FileObject = file;
    NTSTATUS status = IoCallDriver(board_->DeviceObject(), irp);
    // The event and the status block live on this stack, so a pending request must be waited for.
    // Only then does io hold the final status.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = io.Status;
    }
    return status;
}

void CSerialPortDevice::UndoBoardOpen(PFILE_OBJECT file)
{
    // Sends the board a close of its own making, for an open that the board accepted before its
    // serial set-up failed. The caller's create IRP is not used, since Create still has to
    // complete it.
    PIRP irp = IoAllocateIrp(board_->DeviceObject()->StackSize, FALSE);
    if (irp == nullptr)
        return;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_CLOSE;
    next->FileObject = file;
    IoSetCompletionRoutine(irp, OnSynchronousDone, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(board_->DeviceObject(), irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    // OnSynchronousDone stopped the completion, so the IRP is still allocated and has to be freed
    // here.
    IoFreeIrp(irp);
}

NTSTATUS CSerialPortDevice::Create(PVOID, PIRP irp)
{
    LockDevice();
    NTSTATUS status;
    if (Gone()) {
        status = STATUS_NO_SUCH_DEVICE;
    } else if (open_) {
        status = STATUS_ACCESS_DENIED;
    } else {
        // Marked before the board is asked and taken back on any failure. The device lock is held
        // throughout, so a second open waits and then gets STATUS_ACCESS_DENIED if this one
        // succeeded.
        open_ = true;
        status = ForwardIrpSynchronously(irp, board_->DeviceObject());
        if (NT_SUCCESS(status)) {
            PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
            status = SendBoardIoctl(kBoardSerialInit, file);
            if (NT_SUCCESS(status))
                SleepMs(OpenSettleMs());
            else
                UndoBoardOpen(file);
        }
        if (!NT_SUCCESS(status))
            open_ = false;
    }
    Finish(irp, status, 0, IO_NO_INCREMENT);
    UnlockDevice();
    return status;
}

NTSTATUS CSerialPortDevice::Close(PVOID, PIRP irp)
{
    LockDevice();
    open_ = false;
    // Copied while the lock is held. Once it is released, a removal that finds the port closed may
    // delete the object, so no member may be read after that unless this close does the deleting.
    const bool removed = deleteOnClose_;
    NTSTATUS status = STATUS_SUCCESS;
    if (Gone()) {
        // The board may be gone with its device: the close ends here.
        Finish(irp, status, 0, IO_NO_INCREMENT);
    } else {
        IoSkipCurrentIrpStackLocation(irp);
        status = IoCallDriver(board_->DeviceObject(), irp);
    }
    UnlockDevice();
    if (removed)
        ScalarDelete(kDeleteMemory);
    return status;
}

// Tells the removal whether to delete the port now. If it is open, deleteOnClose_ hands that to
// Close; both decide under the device lock, so they cannot both delete.
bool CSerialPortDevice::ReleaseOnRemove()
{
    LockDevice();
    deleteOnClose_ = open_;
    const bool now = !open_;
    UnlockDevice();
    return now;
}

NTSTATUS CSerialPortDevice::Cleanup(PIRP irp)
{
    // A board that is gone is not asked; its UART is left alone.
    if (!Gone())
        SendBoardIoctl(kBoardSerialReset, IoGetCurrentIrpStackLocation(irp)->FileObject);
    // Whatever the board said, the handle leaves nothing pending behind.
    EndRequests(Gone() ? STATUS_NO_SUCH_DEVICE : STATUS_CANCELLED);
    // The board's answer to the reset is dropped: a cleanup succeeds in any case.
    Finish(irp, STATUS_SUCCESS, 0, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS CSerialPortDevice::QueryInformation(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG size;
    switch (stack->Parameters.QueryFile.FileInformationClass) {
    case FileStandardInformation:
        size = sizeof(FILE_STANDARD_INFORMATION);
        break;
    case FilePositionInformation:
        size = sizeof(FILE_POSITION_INFORMATION);
        break;
    default:
        return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
    }
    // The whole structure must fit: a position query with a 4-byte buffer fails, since the
    // structure has 8 bytes.
    if (stack->Parameters.QueryFile.Length < size || irp->AssociatedIrp.SystemBuffer == nullptr)
        return CompleteIrp(irp, STATUS_BUFFER_TOO_SMALL);
    // A port has neither size nor position, so both kinds of answer are all zeros.
    RtlZeroMemory(irp->AssociatedIrp.SystemBuffer, size);
    return CompleteIrp(irp, STATUS_SUCCESS, size);
}

NTSTATUS CSerialPortDevice::SetInformation(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Setting an end of file is accepted without any effect; other classes are refused.
    return CompleteIrp(irp,
        stack->Parameters.SetFile.FileInformationClass == FileEndOfFileInformation
            ? STATUS_SUCCESS
            : STATUS_INVALID_PARAMETER);
}

NTSTATUS CSerialPortDevice::SystemControl(PIRP irp)
{
    if (Gone())
        return Refuse(irp);
    // The board reuses this stack location and completes the IRP, so it must not be touched after
    // the call.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(board_->DeviceObject(), irp);
}

NTSTATUS CSerialPortDevice::Power(PIRP irp)
{
    return CompleteNotImplemented(irp);
}

NTSTATUS CSerialPortDevice::Pnp(PIRP irp)
{
    return CompleteNotImplemented(irp);
}

// Empty, because reads, writes, flushes and rate changes start from the port's own queues.
void CSerialPortDevice::StartIo(PIRP) { }

// ---- the board's side

NTSTATUS StartSerialPort(CBoardDevice* board, ULONG index, ULONG extensionSize,
    SerialPortConstructor construct, PVOID context, CSerialPortDevice** port)
{
    *port = nullptr;
    KmDeviceBirth birth = CreateKmDevice(extensionSize, board->DeviceObject()->DriverObject,
        board->DeviceName()->Buffer, board->LinkName()->Buffer, index);
    if (birth.storage == nullptr)
        return STATUS_UNSUCCESSFUL;
    CSerialPortDevice* made = construct(birth, board, index, context);
    if (made == nullptr) {
        // No object exists yet to clean up after itself, so the bare device is given up directly.
        AbandonKmDevice(birth);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const NTSTATUS status = made->RegisterComPort();
    if (!NT_SUCCESS(status)) {
        // From here on the port may hold timers, links and a registry value, so a failure takes
        // the full removal path. *port stays null.
        RemoveSerialPort(made);
        return status;
    }
    *port = made;
    return STATUS_SUCCESS;
}

void RemoveSerialPort(CSerialPortDevice* port)
{
    if (port == nullptr)
        return;
    port->Remove();
    // The pointer is not to be used after this function: the port is deleted here or by a later
    // Close.
    if (port->ReleaseOnRemove())
        port->ScalarDelete(CKmDevice::kDeleteMemory);
}

ULONG SerialPortIndexOf(PVOID input, ULONG inputLength)
{
    ULONG port = 0;
    // Missing or short input means port 0, and bytes after the first four are ignored. The copy
    // asks no alignment of the buffer.
    if (input != nullptr && inputLength >= sizeof port)
        std::memcpy(&port, input, sizeof port);
    return port;
}

namespace {

// The request's next stack location, a copy of its own turned into `major`.
PIO_STACK_LOCATION Retarget(PIRP irp, UCHAR major)
{
    // The current location stays as it was, so the board's own view of the request is unchanged;
    // only the copy for the port gets the new function code.
    IoCopyCurrentIrpStackLocationToNext(irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->MinorFunction = 0;
    return next;
}

NTSTATUS PassTransfer(CSerialPortDevice* port, IoctlIrp& request, UCHAR major)
{
    PIRP irp = request.Irp();
    // For a direct-I/O control request the MDL describes the output buffer, and the port maps that
    // MDL for reads and writes alike. Its length is therefore the transfer's in both directions.
    const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    PIO_STACK_LOCATION next = Retarget(irp, major);
    next->Parameters = {};
    if (major == IRP_MJ_READ)
        next->Parameters.Read.Length = length;
    else
        next->Parameters.Write.Length = length;
    // Comes before the call, because the port may have completed the IRP by the time IoCallDriver
    // returns.
    request.PassOn();
    return IoCallDriver(port->DeviceObject(), irp);
}

} // namespace

NTSTATUS PassSerialInit(CSerialPortDevice* port, IoctlIrp& request)
{
    PIO_STACK_LOCATION next = Retarget(request.Irp(), IRP_MJ_INTERNAL_DEVICE_CONTROL);
    next->Parameters.DeviceIoControl.IoControlCode = kSerialInternalInit;
    request.PassOn();
    return IoCallDriver(port->DeviceObject(), request.Irp());
}

NTSTATUS PassSerialWrite(CSerialPortDevice* port, IoctlIrp& request)
{
    return PassTransfer(port, request, IRP_MJ_WRITE);
}

NTSTATUS PassSerialRead(CSerialPortDevice* port, IoctlIrp& request)
{
    // The request's buffer came locked for reading; the port stores into it.
    const NTSTATUS status = RelockDataForWriting(request.Irp(), nullptr);
    // Here the request has not been passed on, and the port has not seen it.
    if (!NT_SUCCESS(status))
        return status;
    return PassTransfer(port, request, IRP_MJ_READ);
}

// Unlike the Pass functions, waits for the port and gets the IRP back uncompleted, so PassOn is
// not called and the request stays with the caller.
NTSTATUS SendSerialReset(CSerialPortDevice* port, IoctlIrp& request)
{
    PIRP irp = request.Irp();
    PIO_STACK_LOCATION next = Retarget(irp, IRP_MJ_INTERNAL_DEVICE_CONTROL);
    next->Parameters.DeviceIoControl.IoControlCode = kSerialInternalReset;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, OnSynchronousDone, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(port->DeviceObject(), irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = irp->IoStatus.Status;
    }
    return status;
}

} // namespace fw
