/*
 * Creates named device objects and holds the base that the driver's device classes share.
 * CreateTavelDevice makes the device and returns a birth record whose storage is the device
 * extension, where the object itself lives; the base constructor copies the rest of the record.
 * ScalarDelete undoes both steps. The default handlers complete a request as not implemented, for
 * classes that do not supply their own.
 */
#include "systavelpro/TavelDevice.h"

#include <framework/PciResources.h>
#include <framework/Pool.h>

#include <cstring>

namespace tp {

TavelBirth CreateTavelDevice(
    ULONG extensionSize, const char* name, ULONG index, PDRIVER_OBJECT driver, PVOID context)
{
    TavelBirth birth;
    WCHAR buffer[kNameCharacters] {};
    // Lengths are in bytes. The maximum leaves out one zeroed character, so the name stays
    // terminated however much is appended.
    UNICODE_STRING deviceName { 0, static_cast<USHORT>((kNameCharacters - 1) * sizeof(WCHAR)), buffer };
    RtlAppendUnicodeToString(&deviceName, u"\\Device\\");
    AppendAnsiToUnicode(&deviceName, name);
    WCHAR digits[21] {};
    UNICODE_STRING number { 0, sizeof digits - sizeof(WCHAR), digits };
    if (NT_SUCCESS(RtlIntegerToUnicodeString(index, 10, &number)))
        RtlAppendUnicodeStringToString(&deviceName, &number);

    // The ASCII copy carries the whole index, however many digits it has.
    char indexText[12] {};
    ULONG digitsCount = 0;
    // Digits come out lowest first and are copied back in reverse: 305 is stored as 5, 0, 3. The
    // digitsCount test makes index 0 give one digit instead of none.
    for (ULONG rest = index; digitsCount == 0 || rest != 0; rest /= 10)
        indexText[digitsCount++] = static_cast<char>('0' + rest % 10);
    const size_t nameLength = strlen(name);
    auto* ascii = static_cast<char*>(fw::AllocatePool(nameLength + digitsCount + 1, false));
    if (ascii != nullptr) {
        memcpy(ascii, name, nameLength);
        for (ULONG i = 0; i < digitsCount; ++i)
            ascii[nameLength + i] = indexText[digitsCount - 1 - i];
        ascii[nameLength + digitsCount] = '\0';
    }

    PDEVICE_OBJECT device = nullptr;
    if (!NT_SUCCESS(
            IoCreateDevice(driver, extensionSize, &deviceName, FILE_DEVICE_UNKNOWN, 0, FALSE, &device))) {
        if (ascii != nullptr)
            fw::FreePool(ascii);
        // The name has been freed, and the birth goes back without storage or device.
        return birth;
    }
    birth.storage = device->DeviceExtension;
    birth.name = ascii;
    birth.index = index;
    birth.device = device;
    birth.driver = driver;
    birth.context = context;
    return birth;
}

CTavelDeviceBase::CTavelDeviceBase(const TavelBirth& birth)
    : name_(birth.name)
    , index_(birth.index)
    , device_(birth.device)
    , driver_(birth.driver)
    , context_(birth.context)
{
}

CTavelDeviceBase::~CTavelDeviceBase() = default;

void CTavelDeviceBase::ScalarDelete(ULONG flags)
{
    // The members lie in the device extension, which IoDeleteDevice may free, and the destructor
    // ends their life, so both pointers are copied first. Without kDeleteDevice just the
    // destructor runs, and name and device stay.
    char* name = name_;
    PDEVICE_OBJECT device = device_;
    this->~CTavelDeviceBase();
    if (flags & kDeleteDevice) {
        if (name != nullptr)
            fw::FreePool(name);
        IoDeleteDevice(device);
    }
}

NTSTATUS CTavelDeviceBase::Pnp(PIRP irp)
{
    return Complete(irp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS CTavelDeviceBase::Cleanup(PIRP irp)
{
    return Complete(irp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS CTavelDeviceBase::Flush(PIRP irp)
{
    return Complete(irp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS CTavelDeviceBase::InternalDeviceControl(PIRP irp)
{
    return Complete(irp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS CTavelDeviceBase::QueryInformation(PIRP irp)
{
    return Complete(irp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS CTavelDeviceBase::SetInformation(PIRP irp)
{
    return Complete(irp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS CTavelDeviceBase::SystemControl(PIRP irp)
{
    return Complete(irp, STATUS_NOT_IMPLEMENTED);
}

BOOLEAN CTavelDeviceBase::InterruptService(PKINTERRUPT)
{
    // FALSE tells the kernel that the interrupt was not this device's, so others sharing the line
    // are asked.
    return FALSE;
}

NTSTATUS CTavelDeviceBase::Shutdown()
{
    return STATUS_SUCCESS;
}

// The request belongs to the I/O manager once completed and may already be freed, so the status is
// returned from the argument and not read back.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

void AppendAnsiToUnicode(PUNICODE_STRING text, const char* ascii)
{
    ANSI_STRING source;
    RtlInitAnsiString(&source, ascii);
    UNICODE_STRING converted;
    // TRUE makes the call allocate the converted buffer, hence the free below. On failure the text
    // is left unchanged.
    if (!NT_SUCCESS(RtlAnsiStringToUnicodeString(&converted, &source, TRUE)))
        return;
    RtlAppendUnicodeStringToString(text, &converted);
    RtlFreeUnicodeString(&converted);
}

NTSTATUS ReadPciConfig(PDEVICE_OBJECT device, ULONG offset, PVOID buffer, ULONG length)
{
    return fw::AccessPciConfig(device, IRP_MN_READ_CONFIG, offset, buffer, length);
}

} // namespace tp
