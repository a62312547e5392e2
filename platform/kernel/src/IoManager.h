// Private records behind driver, device and IRP objects.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "Internal.h"

namespace kernel {
class HardwareFunction;
}

namespace kernel::detail {

struct DriverNode {
    DRIVER_OBJECT object {};
    DRIVER_EXTENSION extension {};
    std::u16string name; // "\Driver\NAME"
    std::u16string serviceKey; // "\Registry\Machine\System\CurrentControlSet\Services\NAME"
    // Set once the host was asked to unload the driver: new opens of its devices are
    // refused while the handles still open keep it.
    std::atomic<bool> unloading { false };
};

// What a device reported through PoSetPowerState (Power.cpp's lock).
struct PowerRecord {
    DEVICE_POWER_STATE device = PowerDeviceD0;
    SYSTEM_POWER_STATE system = PowerSystemWorking;
};

struct DeviceNode {
    DEVICE_OBJECT object {};
    std::u16string name;
    PDEVICE_OBJECT lower = nullptr; // the device this one is attached to
    bool deleted = false;
    HardwareFunction* function = nullptr; // on the bus driver's device of a PCI function
    long openFiles = 0; // file objects open on the device (I/O lock)
    PowerRecord power;
};

DeviceNode* NodeOf(PDEVICE_OBJECT device);
DriverNode* NodeOf(PDRIVER_OBJECT driver);

PDRIVER_OBJECT CreateDriverObject(const std::u16string& name, const std::u16string& serviceKey);
void DeleteDriverObject(PDRIVER_OBJECT driver);

// The device at the top of the stack `device` belongs to.
PDEVICE_OBJECT TopOfStack(PDEVICE_OBJECT device);
PDEVICE_OBJECT BottomOfStack(PDEVICE_OBJECT device);

// Resolves a name ("\Device\X", "\DosDevices\X", "\??\X") through the links to a
// device; null when nothing has that name.
PDEVICE_OBJECT FindDevice(const std::u16string& name);
// Symbolic links `driver` created and did not delete (left at unload); they are
// removed as they are counted.
size_t LinksOfDriver(PDRIVER_OBJECT driver, std::string* names);

// "PCI\VEN_v&DEV_d&SUBSYS_ss&REV_r": how the bus names a function's hardware.
std::string HardwareId(HardwareFunction* function);
// The function's software key below Control\Class ("<class>\NNNN"), given on first
// use and kept in its instance key (Registry.cpp).
NTSTATUS DeviceDriverKey(HardwareFunction* function, std::u16string& key);
// Whether the function's installation asked for message-signalled interrupts:
// "MSISupported" (REG_DWORD, not 0) in its hardware key's
// "Interrupt Management\MessageSignaledInterruptProperties" (Registry.cpp).
bool MsiSupported(HardwareFunction* function);

enum class IrpKind : uint8_t { Allocated, Threaded, User };

// Final completion of an IRP the I/O manager built for user mode: copies results
// back, signals and frees. Set by the user-mode side.
using IrpFinisher = void (*)(PIRP irp, void* context);
void SetIrpKind(PIRP irp, IrpKind kind, IrpFinisher finisher = nullptr, void* context = nullptr);
// User-mode IRPs in flight on a device stack's devices.
size_t OutstandingIrps(PDEVICE_OBJECT device);
// Requests user mode has in flight through file objects opened on these devices
// (DeviceIo.cpp).
size_t UserRequestsInFlight(const std::vector<PDEVICE_OBJECT>& stack);
// Requests user mode sent to a driver's devices that it never completed, for the check
// at its unload; each keeps its record, since the driver never gave it back.
size_t UserRequestsLeftTo(PDRIVER_OBJECT driver);
// Frees an IRP whatever its kind (the user-mode side after finishing).
void ReleaseIrp(PIRP irp);

// File objects open on a device keep it (and its memory) alive past IoDeleteDevice.
bool AddFileReference(PDEVICE_OBJECT device, bool exclusiveCheck);
void DropFileReference(PDEVICE_OBJECT device);
// Drops a reference a queued work item took; the last one frees a deleted device.
void DropDeviceReference(PDEVICE_OBJECT device);
// ObReferenceObject and ObDereferenceObject on a device object; false when `object` is
// no device in memory.
bool ReferenceDeviceObject(PVOID object);
bool DereferenceDeviceObject(PVOID object);
long OpenFilesOnStack(PDEVICE_OBJECT device);
// Called (PASSIVE_LEVEL) when the last file object open on a device goes.
void SetLastCloseHook(std::function<void(PDEVICE_OBJECT)> hook);

// Runs a routine at PASSIVE_LEVEL on the layer's worker (a CLOSE due after the
// last IRP of a file completed at DISPATCH_LEVEL).
void QueueLayerWork(PWORKER_THREAD_ROUTINE routine, PVOID parameter);

// How one side of the I/O manager gives its requests their buffers.
struct TransferBuffers {
    // A system buffer of `size` (> 0) bytes; null when there is no memory for it.
    void* (*allocate)(ULONG size, void* context) = nullptr;
    void* context = nullptr;
    // The sender's mode, under which a direct transfer's pages are probed and locked.
    KPROCESSOR_MODE mode = KernelMode;
    // A zero-length buffered read or write still gets a one-byte system buffer, as
    // the requests a driver builds always have.
    bool bufferEmptyReadWrite = false;
};

// Gives a request in the IRP's next stack location its buffers by its transfer
// method: the input copied into a system buffer (buffered), the sender's pages
// locked under an MDL (direct), or the sender's own addresses (neither). False when
// a buffer or a lock could not be had; what was set up stays on the IRP for the
// caller to free. `buffered` tells whether results come back through the system
// buffer, which the caller copies to the sender.
bool SetUpControlTransfer(PIRP irp, ULONG code, void* input, ULONG inputLength, void* output,
    ULONG outputLength, const TransferBuffers& how, bool& buffered);
// A read or write takes its method from the device's DO_BUFFERED_IO or DO_DIRECT_IO.
bool SetUpReadWriteTransfer(PIRP irp, PDEVICE_OBJECT device, UCHAR major, void* buffer, ULONG length,
    const TransferBuffers& how, bool& buffered);

// A link the I/O manager itself owns (a device interface's), to `target`, which is
// given its PnP name first if it has none. STATUS_OBJECT_NAME_COLLISION when taken.
NTSTATUS CreateLayerLink(const std::u16string& link, PDEVICE_OBJECT target);
bool DeleteLayerLink(const std::u16string& link);
// Drops the device interfaces registered on a PDO being deleted (DeviceInterfaces.cpp).
void ForgetDeviceInterfaces(PDEVICE_OBJECT pdo);

// A lock over the I/O manager's tables (devices, links, open files).
std::mutex& IoLock();

} // namespace kernel::detail
