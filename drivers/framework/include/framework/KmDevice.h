// The root of every device object's class: the object lives in its DEVICE_OBJECT's
// extension, and the driver's dispatch entries reach it through virtual operations.
#pragma once

#include <kernel/ntddk.h>

namespace fw {

// A name kept by a device: 79 characters at most plus the terminating NUL.
inline constexpr USHORT kKmNameBytes = 160;
inline constexpr USHORT kKmNameCharacters = kKmNameBytes / sizeof(WCHAR) - 1;

// What CreateKmDevice made, for the constructor of the object built in `storage`.
struct KmDeviceBirth {
    PVOID storage = nullptr; // the device extension; null when nothing was made
    PDEVICE_OBJECT device = nullptr;
    PUNICODE_STRING deviceName = nullptr; // name records, owned by the object once built
    PUNICODE_STRING linkName = nullptr;
};

// Creates a device of type FILE_DEVICE_UNKNOWN with DO_DIRECT_IO named `devicePrefix`
// followed by `index` in decimal, with room for an object of `extensionSize` bytes,
// and records its DOS-link name (`linkPrefix` and the index; the link itself is
// created when the device starts). Names longer than 79 characters are cut. On any
// failure nothing is left and `storage` is null; `status` (optional) says why.
// PASSIVE_LEVEL.
KmDeviceBirth CreateKmDevice(ULONG extensionSize, PDRIVER_OBJECT driver, PCWSTR devicePrefix,
    PCWSTR linkPrefix, ULONG index, NTSTATUS* status = nullptr);
// Frees a birth's name records and deletes its device: for a birth whose object was
// never constructed.
void AbandonKmDevice(const KmDeviceBirth& birth);

// Appends `number` in base 10 (at most 20 characters); false when it does not fit.
bool AppendDecimal(PUNICODE_STRING text, ULONGLONG number);

// Completes an IRP with STATUS_NOT_IMPLEMENTED and Information 0.
NTSTATUS CompleteNotImplemented(PIRP irp);
// Completes an IRP with `status` and `information`; returns the status.
NTSTATUS CompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);

// Sends the IRP down with a copy of its stack location and waits (no time-out) until
// the lower driver finished it; the IRP is the caller's again. PASSIVE_LEVEL.
NTSTATUS ForwardIrpSynchronously(PIRP irp, PDEVICE_OBJECT lower);

class CKmDevice {
public:
    static constexpr ULONG kDeleteMemory = 1;

    explicit CKmDevice(const KmDeviceBirth& birth);
    CKmDevice(const CKmDevice&) = delete;
    CKmDevice& operator=(const CKmDevice&) = delete;

    // The scalar deleting destructor: the destructor of the most derived class, then
    // with kDeleteMemory the device object goes, and with it this object.
    virtual void ScalarDelete(ULONG flags);

    // Each operation that receives an IRP owns it: completes it, passes it down or
    // queues it, and returns the status it used. PASSIVE_LEVEL but StartIo.
    virtual NTSTATUS Remove() = 0;
    virtual NTSTATUS Create(PVOID context, PIRP irp) = 0;
    virtual NTSTATUS Close(PVOID context, PIRP irp) = 0;
    virtual NTSTATUS DeviceControl(PVOID context, PVOID context2, PIRP irp) = 0;
    virtual NTSTATUS Read(PVOID context, PIRP irp) = 0;
    virtual NTSTATUS Write(PVOID context, PIRP irp) = 0;
    virtual NTSTATUS Power(PIRP irp) = 0;
    virtual NTSTATUS Pnp(PIRP irp) = 0;
    virtual NTSTATUS Cleanup(PIRP irp) = 0;
    virtual NTSTATUS Flush(PIRP irp) = 0;
    virtual NTSTATUS InternalDeviceControl(PIRP irp) = 0;
    virtual NTSTATUS QueryInformation(PIRP irp) = 0;
    virtual NTSTATUS SetInformation(PIRP irp) = 0;
    virtual NTSTATUS SystemControl(PIRP irp) = 0;
    // DISPATCH_LEVEL, from the device queue.
    virtual void StartIo(PIRP irp) = 0;

    PDEVICE_OBJECT DeviceObject() const { return deviceObject_; }
    PDEVICE_OBJECT LowerDevice() const { return lowerDevice_; }
    PDEVICE_OBJECT PhysicalDevice() const { return physicalDevice_; }
    PCUNICODE_STRING DeviceName() const { return deviceName_; }
    PCUNICODE_STRING LinkName() const { return linkName_; }
    bool LinkCreated() const { return linkCreated_; }

    // Attaches the device over `pdo`; false when the attach failed.
    bool AttachTo(PDEVICE_OBJECT pdo);
    // Detaches from the lower device (REMOVE).
    void Detach();
    // The DOS link, made when the device starts and gone at its removal (or earlier).
    NTSTATUS CreateLink();
    void DeleteLink();

    // The device lock serialises open, close and the requests that say so; no time-out.
    void LockDevice();
    void UnlockDevice();

    // Skips the current stack location and calls the lower device.
    NTSTATUS PassIrpToLowerDevice(PIRP irp);

protected:
    // Frees the names and deletes the DOS link if it is still there.
    virtual ~CKmDevice();

private:
    PUNICODE_STRING linkName_;
    PUNICODE_STRING deviceName_;
    PDEVICE_OBJECT deviceObject_;
    KSEMAPHORE deviceLock_;
    PDEVICE_OBJECT lowerDevice_ = nullptr;
    PDEVICE_OBJECT physicalDevice_ = nullptr;
    bool linkCreated_ = false;
};

// The object of a device object, or null when its extension holds none.
inline CKmDevice* KmDeviceOf(PDEVICE_OBJECT device)
{
    return static_cast<CKmDevice*>(device->DeviceExtension);
}

} // namespace fw
