// The serial port device: dispatch, queues, time-outs, events, names and registration.
#include <framework/SerialPortDevice.h>

#include <framework/DriverTraits.h>
#include <framework/FirmwareFile.h>
#include <framework/Pool.h>
#include <framework/Support.h>

#include <cstring>

namespace fw {

namespace {

// The boost a finished serial request gives its waiter.
constexpr CCHAR kSerialBoost = 2;
constexpr WCHAR kDosDevices[] = u"\\DosDevices\\";
constexpr WCHAR kSerialComm[] = u"SERIALCOMM";
constexpr ULONG kDosDevicesCharacters = sizeof kDosDevices / sizeof(WCHAR) - 1;
// A COM link is a name record too: "\DosDevices\" and the COM name fit 79 characters.
constexpr ULONG kComNameCharacters = kKmNameCharacters - kDosDevicesCharacters;

void Finish(PIRP irp, NTSTATUS status, ULONG_PTR information, CCHAR boost = kSerialBoost)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, boost);
}

PUCHAR MappedBuffer(PIRP irp)
{
    if (irp->MdlAddress == nullptr)
        return nullptr;
    return static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
}

ULONG TransferLength(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MajorFunction) {
    case IRP_MJ_READ:
        return stack->Parameters.Read.Length;
    case IRP_MJ_WRITE:
        return stack->Parameters.Write.Length;
    default:
        return 0;
    }
}

// A COM name becomes a link in \DosDevices: nothing that would leave that directory,
// nothing empty, nothing longer than a name record holds.
bool UsableComName(PCWSTR name)
{
    ULONG length = 0;
    for (; name[length] != 0; ++length) {
        if (length >= kComNameCharacters || name[length] == u'\\' || name[length] == u'/')
            return false;
    }
    if (length == 0)
        return false;
    if (name[0] == u'.' && (length == 1 || (length == 2 && name[1] == u'.')))
        return false;
    return true;
}

// "\DosDevices\" + `name` in a new pool block; false when the pool had no room.
bool DosLinkName(PCWSTR name, UNICODE_STRING* link)
{
    const USHORT bytes = kKmNameBytes;
    auto* buffer = static_cast<PWSTR>(AllocatePool(bytes, false));
    if (buffer == nullptr)
        return false;
    *link = { 0, bytes, buffer };
    RtlAppendUnicodeToString(link, kDosDevices);
    RtlAppendUnicodeToString(link, name);
    return true;
}

NTSTATUS OnSynchronousDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace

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
    device->Flags &= ~DO_DEVICE_INITIALIZING;
}

CSerialPortDevice::~CSerialPortDevice()
{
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
    readTotalTimer_ = new CTimer(this, OnReadTotalTimeout);
    readIntervalTimer_ = new CTimer(this, OnReadIntervalTimeout);
    writeTimer_ = new CTimer(this, OnWriteTimeout);
    if (readTotalTimer_ == nullptr || readIntervalTimer_ == nullptr || writeTimer_ == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;

    const DriverTraits& traits = *g_driverTraits;
    if (traits.firmwareKey != nullptr) {
        RegistryValue value;
        RTL_QUERY_REGISTRY_TABLE table[2] {};
        table[0].QueryRoutine = QueryRegistryValueCallback;
        table[0].Name = DeviceName()->Buffer;
        table[0].EntryContext = &value;
        // A missing key or value is no error: the port keeps its own link only.
        const NTSTATUS query
            = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, traits.firmwareKey, table, nullptr, nullptr);
        const bool bad = query == STATUS_OBJECT_TYPE_MISMATCH || value.type == REG_DWORD
            || (value.type == REG_SZ && !UsableComName(value.string));
        if (bad) {
            DbgPrint("%sCOM name for %wZ ignored\n", traits.banner, DeviceName());
            FreePool(value.string);
        } else if (value.type == REG_SZ) {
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
    comLinkCreated_ = true;
    ULONG characters = 0;
    while (comName_[characters] != 0)
        ++characters;
    status = RtlWriteRegistryValue(RTL_REGISTRY_DEVICEMAP, kSerialComm, DeviceName()->Buffer, REG_SZ,
        comName_, (characters + 1) * sizeof(WCHAR));
    serialCommWritten_ = NT_SUCCESS(status);
    return status;
}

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

void CSerialPortDevice::SurpriseRemove()
{
    InterlockedExchange(&gone_, 1);
    EndRequests(STATUS_NO_SUCH_DEVICE);
    DeleteComLink();
}

bool CSerialPortDevice::Gone() const
{
    return InterlockedCompareExchange(const_cast<LONG volatile*>(&gone_), 0, 0) != 0;
}

NTSTATUS CSerialPortDevice::Refuse(PIRP irp)
{
    Finish(irp, STATUS_NO_SUCH_DEVICE, 0, IO_NO_INCREMENT);
    return STATUS_NO_SUCH_DEVICE;
}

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
    PIRP irp = IoBuildDeviceIoControlRequest(
        code, board_->DeviceObject(), &port, sizeof port, nullptr, 0, FALSE, &done, &io);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The board knows the open by its file: the owner id its open gave it.
    IoGetNextIrpStackLocation(irp)->FileObject = file;
    NTSTATUS status = IoCallDriver(board_->DeviceObject(), irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = io.Status;
    }
    return status;
}

void CSerialPortDevice::UndoBoardOpen(PFILE_OBJECT file)
{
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
    if (stack->Parameters.QueryFile.Length < size || irp->AssociatedIrp.SystemBuffer == nullptr)
        return CompleteIrp(irp, STATUS_BUFFER_TOO_SMALL);
    RtlZeroMemory(irp->AssociatedIrp.SystemBuffer, size);
    return CompleteIrp(irp, STATUS_SUCCESS, size);
}

NTSTATUS CSerialPortDevice::SetInformation(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    return CompleteIrp(irp,
        stack->Parameters.SetFile.FileInformationClass == FileEndOfFileInformation
            ? STATUS_SUCCESS
            : STATUS_INVALID_PARAMETER);
}

NTSTATUS CSerialPortDevice::SystemControl(PIRP irp)
{
    if (Gone())
        return Refuse(irp);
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

void CSerialPortDevice::StartIo(PIRP) { }

// ---- current requests

bool CSerialPortDevice::MakeCurrent(PIRP irp, PIRP* current, PDRIVER_CANCEL cancel)
{
    // A request that waited in a queue was marked there, and the thread that queued it
    // may still be reading its stack location: mark only one that was not.
    if ((IoGetCurrentIrpStackLocation(irp)->Control & SL_PENDING_RETURNED) == 0)
        IoMarkIrpPending(irp);
    *current = irp;
    IoSetCancelRoutine(irp, cancel);
    // The cancel flag is set without this lock: read it as the canceller wrote it.
    if (__atomic_load_n(&irp->Cancel, __ATOMIC_ACQUIRE) && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        *current = nullptr;
        return false;
    }
    return true;
}

PIRP CSerialPortDevice::TakeCurrent(PIRP* current, PIRP given)
{
    PIRP irp = *current;
    if (given != nullptr) {
        // Its cancel routine runs: it is the request's owner.
        if (irp != given)
            return given;
    } else if (irp == nullptr || IoSetCancelRoutine(irp, nullptr) == nullptr) {
        // None, or its cancellation runs and completes it.
        return nullptr;
    }
    *current = nullptr;
    return irp;
}

void CSerialPortDevice::ArmTimer(CTimer* timer, ULONGLONG milliseconds, ULONGLONG* due)
{
    if (timer == nullptr)
        return;
    if (milliseconds > CTimer::kLongestTimerMs)
        milliseconds = CTimer::kLongestTimerMs;
    *due = KeQueryInterruptTime() + milliseconds * 10'000;
    timer->ArmOnce(milliseconds);
}

bool CSerialPortDevice::TakeDue(ULONGLONG* due)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    const bool taken = *due != 0 && KeQueryInterruptTime() >= *due;
    if (taken)
        *due = 0;
    KeReleaseSpinLock(&portLock_, irql);
    return taken;
}

void CSerialPortDevice::CompleteRead(NTSTATUS status, PIRP given)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    const bool wasCurrent = given == nullptr || given == currentRead_;
    PIRP irp = TakeCurrent(&currentRead_, given);
    const ULONG count = wasCurrent ? readCount_ : 0;
    if (irp != nullptr && wasCurrent) {
        readBuffer_ = nullptr;
        readLength_ = readCount_ = 0;
        readTotalDue_ = readIntervalDue_ = 0;
        if (readTotalTimer_ != nullptr)
            readTotalTimer_->Cancel();
        if (readIntervalTimer_ != nullptr)
            readIntervalTimer_->Cancel();
    }
    KeReleaseSpinLock(&portLock_, irql);
    if (irp == nullptr)
        return;
    Finish(irp, status, count);
    if (wasCurrent)
        readQueue_.StartNextQueued(StartRead, this);
}

void CSerialPortDevice::CompleteWrite(NTSTATUS status, PIRP given)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    const bool wasCurrent = given == nullptr || given == currentWrite_;
    PIRP irp = TakeCurrent(&currentWrite_, given);
    const ULONG sent = wasCurrent ? writePosition_ : 0;
    if (irp != nullptr && wasCurrent) {
        writeData_ = nullptr;
        writeSize_ = writePosition_ = 0;
        writeDue_ = 0;
        if (writeTimer_ != nullptr)
            writeTimer_->Cancel();
        if (status == STATUS_SUCCESS)
            state_.NoteWriteDone();
    }
    KeReleaseSpinLock(&portLock_, irql);
    if (irp == nullptr)
        return;
    Finish(irp, status, sent);
    if (wasCurrent)
        writeQueue_.StartNextQueued(StartWrite, this);
}

void CSerialPortDevice::CompleteBaudChange(NTSTATUS status, PIRP given)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    const bool wasCurrent = given == nullptr || given == currentBaud_;
    PIRP irp = TakeCurrent(&currentBaud_, given);
    KeReleaseSpinLock(&portLock_, irql);
    if (irp == nullptr)
        return;
    Finish(irp, status, 0);
    if (wasCurrent)
        baudQueue_.StartNextQueued(StartBaudChange, this);
}

void CSerialPortDevice::CompleteImmediate(NTSTATUS status, PIRP given)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    PIRP irp = TakeCurrent(&currentImmediate_, given);
    if (irp != nullptr && currentImmediate_ == nullptr)
        state_.SetWaitForImmediate(false);
    KeReleaseSpinLock(&portLock_, irql);
    if (irp != nullptr)
        Finish(irp, status, 0);
}

void CSerialPortDevice::CompleteWait(NTSTATUS status, PIRP given)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    PIRP irp = TakeCurrent(&currentWait_, given);
    KeReleaseSpinLock(&portLock_, irql);
    if (irp == nullptr)
        return;
    // An ended wait reports no event.
    ULONG none = 0;
    std::memcpy(irp->AssociatedIrp.SystemBuffer, &none, sizeof none);
    Finish(irp, status, sizeof none);
}

void CSerialPortDevice::EndRequests(NTSTATUS status)
{
    baudQueue_.CancelQueued(status);
    CompleteBaudChange(status, nullptr);
    readQueue_.CancelQueued(status);
    CompleteRead(status, nullptr);
    writeQueue_.CancelQueued(status);
    CompleteWrite(status, nullptr);
    CompleteImmediate(status, nullptr);
    CompleteWait(status, nullptr);
}

void CSerialPortDevice::EndRequestsOf(PFILE_OBJECT file)
{
    // The waiting ones first: a current one's end then starts none of them.
    baudQueue_.CancelQueued(STATUS_CANCELLED, file);
    readQueue_.CancelQueued(STATUS_CANCELLED, file);
    writeQueue_.CancelQueued(STATUS_CANCELLED, file);
    struct Current {
        PIRP* irp;
        void (CSerialPortDevice::*complete)(NTSTATUS, PIRP);
    };
    const Current currents[] = {
        { &currentBaud_, &CSerialPortDevice::CompleteBaudChange },
        { &currentRead_, &CSerialPortDevice::CompleteRead },
        { &currentWrite_, &CSerialPortDevice::CompleteWrite },
        { &currentImmediate_, &CSerialPortDevice::CompleteImmediate },
        { &currentWait_, &CSerialPortDevice::CompleteWait },
    };
    for (const Current& current : currents) {
        // Taking its cancel routine back makes the request ours, as its cancel routine
        // would: the completion then ends exactly that one.
        KIRQL irql;
        KeAcquireSpinLock(&portLock_, &irql);
        PIRP irp = *current.irp;
        const bool ours = irp != nullptr && IoGetCurrentIrpStackLocation(irp)->FileObject == file
            && IoSetCancelRoutine(irp, nullptr) != nullptr;
        KeReleaseSpinLock(&portLock_, irql);
        if (ours)
            (this->*current.complete)(STATUS_CANCELLED, irp);
    }
}

template <void (CSerialPortDevice::*Complete)(NTSTATUS, PIRP)>
VOID CSerialPortDevice::CancelCurrent(PDEVICE_OBJECT device, PIRP irp)
{
    IoReleaseCancelSpinLock(irp->CancelIrql);
    (static_cast<CSerialPortDevice*>(KmDeviceOf(device))->*Complete)(STATUS_CANCELLED, irp);
}

const PDRIVER_CANCEL CSerialPortDevice::CancelCurrentRead = CancelCurrent<&CSerialPortDevice::CompleteRead>;
const PDRIVER_CANCEL CSerialPortDevice::CancelCurrentWrite = CancelCurrent<&CSerialPortDevice::CompleteWrite>;
const PDRIVER_CANCEL CSerialPortDevice::CancelCurrentBaud
    = CancelCurrent<&CSerialPortDevice::CompleteBaudChange>;
const PDRIVER_CANCEL CSerialPortDevice::CancelImmediate
    = CancelCurrent<&CSerialPortDevice::CompleteImmediate>;
const PDRIVER_CANCEL CSerialPortDevice::CancelWait = CancelCurrent<&CSerialPortDevice::CompleteWait>;

void CSerialPortDevice::OnReadTotalTimeout(PVOID owner)
{
    auto* self = static_cast<CSerialPortDevice*>(owner);
    if (self->TakeDue(&self->readTotalDue_))
        self->CompleteRead(STATUS_TIMEOUT, nullptr);
}

void CSerialPortDevice::OnReadIntervalTimeout(PVOID owner)
{
    auto* self = static_cast<CSerialPortDevice*>(owner);
    if (self->TakeDue(&self->readIntervalDue_))
        self->CompleteRead(STATUS_TIMEOUT, nullptr);
}

void CSerialPortDevice::OnWriteTimeout(PVOID owner)
{
    auto* self = static_cast<CSerialPortDevice*>(owner);
    if (self->TakeDue(&self->writeDue_))
        self->CompleteWrite(STATUS_TIMEOUT, nullptr);
}

// ---- reads, writes and rate changes

NTSTATUS CSerialPortDevice::Read(PVOID, PIRP irp)
{
    if (Gone())
        return Refuse(irp);
    return readQueue_.StartOrQueue(irp, StartRead, this);
}

NTSTATUS CSerialPortDevice::StartRead(PVOID owner, PIRP irp)
{
    auto* self = static_cast<CSerialPortDevice*>(owner);
    const ULONG length = TransferLength(irp);
    if (length == 0) {
        Finish(irp, STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    }
    PUCHAR buffer = MappedBuffer(irp);
    if (buffer == nullptr) {
        Finish(irp, STATUS_INSUFFICIENT_RESOURCES, 0, IO_NO_INCREMENT);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KIRQL irql;
    KeAcquireSpinLock(&self->portLock_, &irql);
    if (self->Gone()) {
        KeReleaseSpinLock(&self->portLock_, irql);
        return self->Refuse(irp);
    }
    const ULONG moved = self->state_.Ring().Take(buffer, length);
    const SERIAL_TIMEOUTS t = self->state_.Timeouts();
    if (SerialReadCompletesAtOnce(t, length, moved)) {
        KeReleaseSpinLock(&self->portLock_, irql);
        Finish(irp, STATUS_SUCCESS, moved);
        return STATUS_SUCCESS;
    }
    if (!self->MakeCurrent(irp, &self->currentRead_, CancelCurrentRead)) {
        KeReleaseSpinLock(&self->portLock_, irql);
        Finish(irp, STATUS_CANCELLED, moved);
        self->readQueue_.StartNextQueued(StartRead, self);
        return STATUS_PENDING;
    }
    self->readBuffer_ = buffer;
    self->readLength_ = length;
    self->readCount_ = moved;
    if (t.ReadTotalTimeoutConstant != 0 || t.ReadTotalTimeoutMultiplier != 0)
        self->ArmTimer(self->readTotalTimer_, SerialReadTotalMs(t, length - moved), &self->readTotalDue_);
    if (moved > 0 && SerialReadIntervalMs(t) != 0)
        self->ArmTimer(self->readIntervalTimer_, SerialReadIntervalMs(t), &self->readIntervalDue_);
    KeReleaseSpinLock(&self->portLock_, irql);
    return STATUS_PENDING;
}

NTSTATUS CSerialPortDevice::Write(PVOID, PIRP irp)
{
    if (Gone())
        return Refuse(irp);
    return writeQueue_.StartOrQueue(irp, StartWrite, this);
}

NTSTATUS CSerialPortDevice::Flush(PIRP irp)
{
    if (Gone())
        return Refuse(irp);
    return writeQueue_.StartOrQueue(irp, StartWrite, this);
}

NTSTATUS CSerialPortDevice::StartWrite(PVOID owner, PIRP irp)
{
    auto* self = static_cast<CSerialPortDevice*>(owner);
    // A flush reaches here once every write queued before it has finished.
    const ULONG length = TransferLength(irp);
    if (length == 0) {
        Finish(irp, STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    }
    const UCHAR* data = MappedBuffer(irp);
    if (data == nullptr) {
        Finish(irp, STATUS_INSUFFICIENT_RESOURCES, 0, IO_NO_INCREMENT);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KIRQL irql;
    KeAcquireSpinLock(&self->portLock_, &irql);
    if (self->Gone()) {
        KeReleaseSpinLock(&self->portLock_, irql);
        return self->Refuse(irp);
    }
    // Nothing would ever send it (a board request for a port no open and no 0xC09
    // set up, or one reset since).
    if (!self->setUp_) {
        KeReleaseSpinLock(&self->portLock_, irql);
        Finish(irp, STATUS_DEVICE_NOT_READY, 0, IO_NO_INCREMENT);
        return STATUS_DEVICE_NOT_READY;
    }
    if (!self->MakeCurrent(irp, &self->currentWrite_, CancelCurrentWrite)) {
        KeReleaseSpinLock(&self->portLock_, irql);
        Finish(irp, STATUS_CANCELLED, 0);
        self->writeQueue_.StartNextQueued(StartWrite, self);
        return STATUS_PENDING;
    }
    self->writeData_ = data;
    self->writeSize_ = length;
    self->writePosition_ = 0;
    const SERIAL_TIMEOUTS t = self->state_.Timeouts();
    if (t.WriteTotalTimeoutConstant != 0 || t.WriteTotalTimeoutMultiplier != 0)
        self->ArmTimer(self->writeTimer_, SerialWriteTotalMs(t, length), &self->writeDue_);
    // Under the lock, so that a service run ending meanwhile cannot rest the interrupt.
    self->EnableInterrupts();
    KeReleaseSpinLock(&self->portLock_, irql);
    return STATUS_PENDING;
}

NTSTATUS CSerialPortDevice::QueueBaudChange(PIRP irp, ULONG value)
{
    irp->Tail.Overlay.DriverContext[1] = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(value));
    return baudQueue_.StartOrQueue(irp, StartBaudChange, this);
}

NTSTATUS CSerialPortDevice::StartBaudChange(PVOID owner, PIRP irp)
{
    auto* self = static_cast<CSerialPortDevice*>(owner);
    KIRQL irql;
    KeAcquireSpinLock(&self->portLock_, &irql);
    if (self->Gone()) {
        KeReleaseSpinLock(&self->portLock_, irql);
        return self->Refuse(irp);
    }
    if (!self->MakeCurrent(irp, &self->currentBaud_, CancelCurrentBaud)) {
        KeReleaseSpinLock(&self->portLock_, irql);
        Finish(irp, STATUS_CANCELLED, 0);
        self->baudQueue_.StartNextQueued(StartBaudChange, self);
        return STATUS_PENDING;
    }
    self->SetPendingDivisor(
        static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(irp->Tail.Overlay.DriverContext[1])));
    self->EnableInterrupts();
    KeReleaseSpinLock(&self->portLock_, irql);
    return STATUS_PENDING;
}

// ---- the service steps

void CSerialPortDevice::LockPort(KIRQL* irql)
{
    KeAcquireSpinLock(&portLock_, irql);
}

void CSerialPortDevice::UnlockPort(KIRQL irql)
{
    KeReleaseSpinLock(&portLock_, irql);
}

bool CSerialPortDevice::ReceiveWord(USHORT word)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    const SERIAL_TIMEOUTS& t = state_.Timeouts();
    const bool stored
        = state_.Receive(word, currentRead_ != nullptr ? readBuffer_ : nullptr, readLength_, &readCount_);
    PIRP done = nullptr;
    ULONG count = 0;
    if (stored) {
        if (SerialReadIntervalMs(t) != 0)
            ArmTimer(readIntervalTimer_, SerialReadIntervalMs(t), &readIntervalDue_);
        if ((readCount_ == readLength_ || t.ReadIntervalTimeout == MAXULONG)
            && IoSetCancelRoutine(currentRead_, nullptr) != nullptr) {
            done = currentRead_;
            count = readCount_;
            currentRead_ = nullptr;
            readBuffer_ = nullptr;
            readLength_ = readCount_ = 0;
            readTotalDue_ = readIntervalDue_ = 0;
            if (readTotalTimer_ != nullptr)
                readTotalTimer_->Cancel();
            if (readIntervalTimer_ != nullptr)
                readIntervalTimer_->Cancel();
        }
    }
    KeReleaseSpinLock(&portLock_, irql);
    if (done == nullptr)
        return false;
    Finish(done, STATUS_SUCCESS, count);
    readQueue_.StartNextQueued(StartRead, this);
    return true;
}

void CSerialPortDevice::NoteLineErrors(bool overrun, bool framing)
{
    if (!overrun && !framing)
        return;
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    if (overrun)
        state_.NoteUartOverrun();
    if (framing)
        state_.NoteFraming();
    KeReleaseSpinLock(&portLock_, irql);
}

void CSerialPortDevice::BaudChangeApplied()
{
    CompleteBaudChange(STATUS_SUCCESS, nullptr);
}

bool CSerialPortDevice::TransmitReady(ULONG maxBytes)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    transmitterIdle_ = true;
    PIRP immediate = nullptr;
    PIRP written = nullptr;
    ULONG sent = 0;
    if (currentImmediate_ != nullptr && IoSetCancelRoutine(currentImmediate_, nullptr) != nullptr) {
        immediate = currentImmediate_;
        currentImmediate_ = nullptr;
        state_.SetWaitForImmediate(false);
        state_.NoteTransmitted();
        WriteTransmitWord(Encode(immediateChar_));
        transmitterIdle_ = false;
    } else if (currentWrite_ != nullptr) {
        ULONG n = 0;
        while (n < maxBytes && writePosition_ < writeSize_) {
            state_.NoteTransmitted();
            WriteTransmitWord(Encode(writeData_[writePosition_++]));
            ++n;
        }
        if (n != 0)
            transmitterIdle_ = false;
        if (writePosition_ == writeSize_ && IoSetCancelRoutine(currentWrite_, nullptr) != nullptr) {
            written = currentWrite_;
            sent = writePosition_;
            currentWrite_ = nullptr;
            writeData_ = nullptr;
            writeSize_ = writePosition_ = 0;
            writeDue_ = 0;
            if (writeTimer_ != nullptr)
                writeTimer_->Cancel();
            state_.NoteWriteDone();
        }
    }
    const bool wordOut = !transmitterIdle_;
    KeReleaseSpinLock(&portLock_, irql);
    // The character went out; a buffered request's Information counts output bytes
    // and this one has none to give.
    if (immediate != nullptr)
        Finish(immediate, STATUS_SUCCESS, 0);
    if (written != nullptr) {
        Finish(written, STATUS_SUCCESS, sent);
        writeQueue_.StartNextQueued(StartWrite, this);
    }
    return wordOut;
}

bool CSerialPortDevice::TransmitterIdle() const
{
    return transmitterIdle_ && currentWrite_ == nullptr && currentImmediate_ == nullptr
        && currentBaud_ == nullptr;
}

void CSerialPortDevice::ServiceWait()
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    PIRP irp = nullptr;
    ULONG events = 0;
    if (currentWait_ != nullptr) {
        events = state_.TakeWaitEvents();
        if (events != 0 && IoSetCancelRoutine(currentWait_, nullptr) != nullptr) {
            irp = currentWait_;
            currentWait_ = nullptr;
        }
    }
    KeReleaseSpinLock(&portLock_, irql);
    if (irp == nullptr)
        return;
    std::memcpy(irp->AssociatedIrp.SystemBuffer, &events, sizeof events);
    Finish(irp, STATUS_SUCCESS, sizeof events);
}

ULONG CSerialPortDevice::StoredBaudRate()
{
    return state_.BaudRate();
}

void CSerialPortDevice::SetStoredBaudRate(ULONG rate)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    state_.SetBaudRate(rate);
    KeReleaseSpinLock(&portLock_, irql);
}

SERIAL_LINE_CONTROL CSerialPortDevice::StoredLineControl()
{
    return state_.LineControl();
}

void CSerialPortDevice::SetStoredLineControl(const SERIAL_LINE_CONTROL& control)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    state_.SetLineControl(control);
    KeReleaseSpinLock(&portLock_, irql);
}

USHORT CSerialPortDevice::Encode(UCHAR byte)
{
    return EncodeWithParity(state_.Parity(), byte);
}

// ---- the serial requests

NTSTATUS CSerialPortDevice::DeviceControl(PVOID, PVOID, PIRP irp)
{
    if (Gone())
        return Refuse(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const SerialRequestRule* rule = FindSerialRequest(code);
    if (rule == nullptr)
        return CompleteIrp(irp, STATUS_NOT_IMPLEMENTED);
    const NTSTATUS fits = CheckSerialRequest(*rule, inLength, outLength);
    if (!NT_SUCCESS(fits))
        return CompleteIrp(irp, fits);
    // Every code of the table is buffered: input and output share the system buffer.
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    switch (code) {
    case IOCTL_SERIAL_SET_BAUD_RATE:
        return SetBaudRate(irp);
    case IOCTL_SERIAL_SET_LINE_CONTROL:
        return SetLineControl(irp);
    case IOCTL_SERIAL_IMMEDIATE_CHAR:
        return ImmediateChar(irp);
    case IOCTL_SERIAL_SET_WAIT_MASK:
        return SetWaitMask(irp);
    case IOCTL_SERIAL_WAIT_ON_MASK:
        return WaitOnMask(irp);
    case IOCTL_SERIAL_PURGE:
        return Purge(irp);
    case IOCTL_SERIAL_GET_PROPERTIES: {
        SERIAL_COMMPROP properties {};
        FillProperties(&properties);
        std::memcpy(buffer, &properties, sizeof properties);
        return CompleteIrp(irp, STATUS_SUCCESS, sizeof properties);
    }
    case lumaproto::kCodeSerialBaudMask: {
        const ULONG mask = BaudRateMask();
        std::memcpy(buffer, &mask, sizeof mask);
        return CompleteIrp(irp, STATUS_SUCCESS, sizeof mask);
    }
    default:
        break;
    }
    ULONG_PTR information = 0;
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    const NTSTATUS status = state_.Settings(code, buffer, inLength, buffer, outLength, &information);
    KeReleaseSpinLock(&portLock_, irql);
    return CompleteIrp(irp, status, information);
}

NTSTATUS CSerialPortDevice::ImmediateChar(PIRP irp)
{
    UCHAR character = 0;
    std::memcpy(&character, irp->AssociatedIrp.SystemBuffer, 1);
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    if (currentImmediate_ != nullptr) {
        KeReleaseSpinLock(&portLock_, irql);
        return CompleteIrp(irp, STATUS_DEVICE_BUSY);
    }
    if (!MakeCurrent(irp, &currentImmediate_, CancelImmediate)) {
        KeReleaseSpinLock(&portLock_, irql);
        Finish(irp, STATUS_CANCELLED, 0);
        return STATUS_PENDING;
    }
    immediateChar_ = character;
    state_.SetWaitForImmediate(true);
    EnableInterrupts();
    KeReleaseSpinLock(&portLock_, irql);
    return STATUS_PENDING;
}

NTSTATUS CSerialPortDevice::SetWaitMask(PIRP irp)
{
    ULONG mask = 0;
    std::memcpy(&mask, irp->AssociatedIrp.SystemBuffer, sizeof mask);
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    state_.SetWaitMask(mask);
    PIRP waiting = TakeCurrent(&currentWait_, nullptr);
    KeReleaseSpinLock(&portLock_, irql);
    if (waiting != nullptr) {
        ULONG none = 0;
        std::memcpy(waiting->AssociatedIrp.SystemBuffer, &none, sizeof none);
        Finish(waiting, STATUS_SUCCESS, sizeof none);
    }
    return CompleteIrp(irp, STATUS_SUCCESS);
}

NTSTATUS CSerialPortDevice::WaitOnMask(PIRP irp)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    if (state_.WaitMask() == 0 || currentWait_ != nullptr) {
        KeReleaseSpinLock(&portLock_, irql);
        return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
    }
    const ULONG events = state_.TakeWaitEvents();
    if (events != 0) {
        KeReleaseSpinLock(&portLock_, irql);
        std::memcpy(irp->AssociatedIrp.SystemBuffer, &events, sizeof events);
        return CompleteIrp(irp, STATUS_SUCCESS, sizeof events);
    }
    if (!MakeCurrent(irp, &currentWait_, CancelWait)) {
        KeReleaseSpinLock(&portLock_, irql);
        ULONG none = 0;
        std::memcpy(irp->AssociatedIrp.SystemBuffer, &none, sizeof none);
        Finish(irp, STATUS_CANCELLED, sizeof none);
        return STATUS_PENDING;
    }
    KeReleaseSpinLock(&portLock_, irql);
    return STATUS_PENDING;
}

NTSTATUS CSerialPortDevice::Purge(PIRP irp)
{
    ULONG mask = 0;
    std::memcpy(&mask, irp->AssociatedIrp.SystemBuffer, sizeof mask);
    if (mask >= 16)
        return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
    if (mask & SERIAL_PURGE_TXABORT) {
        writeQueue_.CancelQueued();
        CompleteWrite(STATUS_CANCELLED, nullptr);
    }
    if (mask & SERIAL_PURGE_RXABORT) {
        readQueue_.CancelQueued();
        CompleteRead(STATUS_CANCELLED, nullptr);
    }
    if (mask & SERIAL_PURGE_RXCLEAR) {
        KIRQL irql;
        KeAcquireSpinLock(&portLock_, &irql);
        state_.ClearRing();
        KeReleaseSpinLock(&portLock_, irql);
    }
    return CompleteIrp(irp, STATUS_SUCCESS);
}

// ---- internal requests from the board

NTSTATUS CSerialPortDevice::InternalDeviceControl(PIRP irp)
{
    const ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
    switch ((code >> 2) & 0x7FF) {
    case 0:
        if (Gone())
            return Refuse(irp);
        return InitPort(irp);
    case 1:
        return ResetPort(irp);
    default:
        return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
    }
}

NTSTATUS CSerialPortDevice::InitPort(PIRP irp)
{
    KIRQL irql;
    KeAcquireSpinLock(&portLock_, &irql);
    state_.ResetState();
    setUp_ = true;
    KeReleaseSpinLock(&portLock_, irql);
    return InitUart(irp);
}

NTSTATUS CSerialPortDevice::ResetPort(PIRP irp)
{
    const bool gone = Gone();
    EndRequests(gone ? STATUS_NO_SUCH_DEVICE : STATUS_CANCELLED);
    if (!gone) {
        KIRQL irql;
        KeAcquireSpinLock(&portLock_, &irql);
        setUp_ = false;
        DisableUart();
        KeReleaseSpinLock(&portLock_, irql);
    }
    return CompleteIrp(irp, STATUS_SUCCESS);
}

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
        AbandonKmDevice(birth);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const NTSTATUS status = made->RegisterComPort();
    if (!NT_SUCCESS(status)) {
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
    if (port->ReleaseOnRemove())
        port->ScalarDelete(CKmDevice::kDeleteMemory);
}

ULONG SerialPortIndexOf(PVOID input, ULONG inputLength)
{
    ULONG port = 0;
    if (input != nullptr && inputLength >= sizeof port)
        std::memcpy(&port, input, sizeof port);
    return port;
}

namespace {

// The request's next stack location, a copy of its own turned into `major`.
PIO_STACK_LOCATION Retarget(PIRP irp, UCHAR major)
{
    IoCopyCurrentIrpStackLocationToNext(irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->MinorFunction = 0;
    return next;
}

NTSTATUS PassTransfer(CSerialPortDevice* port, IoctlIrp& request, UCHAR major)
{
    PIRP irp = request.Irp();
    const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    PIO_STACK_LOCATION next = Retarget(irp, major);
    next->Parameters = {};
    if (major == IRP_MJ_READ)
        next->Parameters.Read.Length = length;
    else
        next->Parameters.Write.Length = length;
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
    PIRP irp = request.Irp();
    PMDL locked = irp->MdlAddress;
    if (locked != nullptr) {
        // The request's buffer came locked for reading; the port stores into it.
        PMDL writable
            = IoAllocateMdl(MmGetMdlVirtualAddress(locked), MmGetMdlByteCount(locked), FALSE, FALSE, nullptr);
        if (writable == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        if (!NT_SUCCESS(MmProbeAndLockPagesSafe(writable, irp->RequestorMode, IoWriteAccess))) {
            IoFreeMdl(writable);
            return STATUS_INVALID_USER_BUFFER;
        }
        MmUnlockPages(locked);
        IoFreeMdl(locked);
        irp->MdlAddress = writable;
    }
    return PassTransfer(port, request, IRP_MJ_READ);
}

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
