// Device objects and their objects, born and deleted together; names and the DOS link.
#include <framework/KmDevice.h>
#include <framework/Pool.h>

namespace fw {

namespace {

// A name record: the counted string and its buffer, in one block.
struct NameRecord {
    // FreeName gets from this field back to the block with CONTAINING_RECORD. The field's Buffer
    // points into the same record, so a record must never be copied or moved.
    UNICODE_STRING text;
    WCHAR buffer[kKmNameBytes / sizeof(WCHAR)];
};

// Appends as much of `source` as fits below the terminating NUL (a longer name is cut).
void AppendCut(PUNICODE_STRING text, PCWSTR source)
{
    // Both the limit and Length count bytes, hence the division by sizeof(WCHAR) wherever Length
    // serves as an index.
    const USHORT limit = kKmNameCharacters * sizeof(WCHAR);
    while (source != nullptr && *source != 0 && text->Length < limit) {
        text->Buffer[text->Length / sizeof(WCHAR)] = *source++;
        text->Length += sizeof(WCHAR);
    }
}

void AppendIndexCut(PUNICODE_STRING text, ULONG index)
{
    // Zeroed, because AppendDecimal writes no terminator and AppendCut stops only at a NUL or the
    // limit. A ULONG needs at most ten digits, so a zero always follows them.
    WCHAR digits[24] = {};
    UNICODE_STRING number { 0, sizeof digits - sizeof(WCHAR), digits };
    AppendDecimal(&number, index);
    AppendCut(text, digits);
}

void Terminate(PUNICODE_STRING text)
{
    text->Buffer[text->Length / sizeof(WCHAR)] = 0;
}

// Returns a pointer to the string inside a pool block, or null when the pool is exhausted. The
// block must go back through FreeName, since the pointer alone does not say which record it
// belongs to.
PUNICODE_STRING NewName(PCWSTR prefix, ULONG index)
{
    auto* record = static_cast<NameRecord*>(AllocatePool(sizeof(NameRecord), false));
    if (record == nullptr)
        return nullptr;
    RtlZeroMemory(record, sizeof *record);
    record->text.MaximumLength = kKmNameBytes;
    record->text.Buffer = record->buffer;
    AppendCut(&record->text, prefix);
    AppendIndexCut(&record->text, index);
    Terminate(&record->text);
    return &record->text;
}

void FreeName(PUNICODE_STRING name)
{
    // Null is accepted so that CreateKmDevice can hand over both names when only one of them was
    // allocated.
    if (name != nullptr)
        FreePool(CONTAINING_RECORD(name, NameRecord, text));
}

NTSTATUS OnLowerFinished(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    // Stops completion here, so the IRP still belongs to the sender once ForwardIrpSynchronously
    // returns; that sender has to complete it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace

// Digits come out lowest first and are copied back in reverse: 307 is collected as 7, 0, 3. The do
// loop runs at least once, so 0 gives "0", and twenty places hold the largest ULONGLONG. No
// terminator is written.
bool AppendDecimal(PUNICODE_STRING text, ULONGLONG number)
{
    WCHAR digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<WCHAR>(u'0' + number % 10);
        number /= 10;
    } while (number != 0 && count < 20);
    // Tested before the first digit is stored: a number that does not fit leaves the text as it
    // was, never half written.
    if (text->Length + count * sizeof(WCHAR) > text->MaximumLength)
        return false;
    while (count > 0) {
        text->Buffer[text->Length / sizeof(WCHAR)] = digits[--count];
        text->Length += sizeof(WCHAR);
    }
    return true;
}

KmDeviceBirth CreateKmDevice(ULONG extensionSize, PDRIVER_OBJECT driver, PCWSTR devicePrefix,
    PCWSTR linkPrefix, ULONG index, NTSTATUS* status)
{
    KmDeviceBirth birth;
    NTSTATUS result = STATUS_INSUFFICIENT_RESOURCES;
    WCHAR buffer[kKmNameBytes / sizeof(WCHAR)] = {};
    UNICODE_STRING name { 0, kKmNameBytes, buffer };
    AppendCut(&name, devicePrefix);
    AppendIndexCut(&name, index);
    Terminate(&name);

    PDEVICE_OBJECT device = nullptr;
    result = IoCreateDevice(driver, extensionSize, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (NT_SUCCESS(result)) {
        // The name on the stack ends with this function, while CreateLink needs both names later,
        // hence the pool copies. They are made only once the device exists, so a failed
        // IoCreateDevice leaves nothing to undo.
        birth.deviceName = NewName(devicePrefix, index);
        birth.linkName = NewName(linkPrefix, index);
        if (birth.deviceName == nullptr || birth.linkName == nullptr) {
            FreeName(birth.deviceName);
            FreeName(birth.linkName);
            IoDeleteDevice(device);
            birth = {};
            result = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            device->Flags |= DO_DIRECT_IO;
            birth.device = device;
            // The device extension is the storage for the object, which is why deleting the device
            // also frees the object's memory.
            birth.storage = device->DeviceExtension;
        }
    }
    if (status != nullptr)
        *status = result;
    return birth;
}

// For a birth that no CKmDevice was built from. Once the constructor has taken the names, its
// destructor frees them, and calling this as well would free them twice.
void AbandonKmDevice(const KmDeviceBirth& birth)
{
    FreeName(birth.deviceName);
    FreeName(birth.linkName);
    if (birth.device != nullptr)
        IoDeleteDevice(birth.device);
}

NTSTATUS CompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Returned from the parameter, because the IRP may already be freed after IoCompleteRequest.
    return status;
}

NTSTATUS CompleteNotImplemented(PIRP irp)
{
    return CompleteIrp(irp, STATUS_NOT_IMPLEMENTED, 0);
}

// Waits without a timeout, so the caller must run at an IRQL where blocking is allowed. The event
// lives on this stack, and the function may not return before a pending IRP has signalled it.
NTSTATUS ForwardIrpSynchronously(PIRP irp, PDEVICE_OBJECT lower)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // Copied rather than skipped: the completion routine is stored in the next stack location,
    // which skipping would not provide.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, OnLowerFinished, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(lower, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = irp->IoStatus.Status;
    }
    return status;
}

CKmDevice::CKmDevice(const KmDeviceBirth& birth)
    : linkName_(birth.linkName)
    , deviceName_(birth.deviceName)
    , deviceObject_(birth.device)
{
    // One unit with a limit of one makes this a lock without an owner: any thread may release it,
    // but a thread that takes it twice waits on itself forever.
    KeInitializeSemaphore(&deviceLock_, 1, 1);
}

CKmDevice::~CKmDevice()
{
    // The link goes first, as deleting it still needs linkName_.
    DeleteLink();
    FreeName(deviceName_);
    FreeName(linkName_);
    deviceName_ = linkName_ = nullptr;
}

void CKmDevice::ScalarDelete(ULONG flags)
{
    // Saved first, since the member must not be read after the destructor has run. Deleting the
    // device then releases the extension that held this object.
    PDEVICE_OBJECT device = deviceObject_;
    this->~CKmDevice();
    if (flags & kDeleteMemory)
        IoDeleteDevice(device);
}

bool CKmDevice::AttachTo(PDEVICE_OBJECT pdo)
{
    physicalDevice_ = pdo;
    lowerDevice_ = IoAttachDeviceToDeviceStack(deviceObject_, pdo);
    return lowerDevice_ != nullptr;
}

void CKmDevice::Detach()
{
    if (lowerDevice_ != nullptr)
        IoDetachDevice(lowerDevice_);
    lowerDevice_ = nullptr;
}

NTSTATUS CKmDevice::CreateLink()
{
    if (linkCreated_)
        return STATUS_SUCCESS;
    // The flag is set only on success, so a failed attempt can be repeated and DeleteLink never
    // removes a link this object did not make.
    NTSTATUS status = IoCreateSymbolicLink(linkName_, deviceName_);
    linkCreated_ = NT_SUCCESS(status);
    return status;
}

void CKmDevice::DeleteLink()
{
    if (linkCreated_)
        IoDeleteSymbolicLink(linkName_);
    linkCreated_ = false;
}

void CKmDevice::LockDevice()
{
    KeWaitForSingleObject(&deviceLock_, Executive, KernelMode, FALSE, nullptr);
}

void CKmDevice::UnlockDevice()
{
    KeReleaseSemaphore(&deviceLock_, IO_NO_INCREMENT, 1, FALSE);
}

NTSTATUS CKmDevice::PassIrpToLowerDevice(PIRP irp)
{
    // The lower driver reuses this stack location and no completion routine is set, so the IRP
    // must not be touched after the call. AttachTo has to have succeeded beforehand.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(lowerDevice_, irp);
}

} // namespace fw
