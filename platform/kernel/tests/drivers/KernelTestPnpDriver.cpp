// A small Plug and Play driver for the simulated test board: one functional device
// per board ("\Device\KPnp<n>", "\\.\KPnp<n>"), its registers mapped at START, its
// line connected to an ISR that acknowledges and hands over to a DPC.
#include <kernel/ntddk.h>

#include <testboard/TestBoardRegisters.h>

#include "PnpDriverBase.h"
#include "TestDriverProtocol.h"

#define IOCTL_KPNP_RAISE KTEST_CODE(0x900, METHOD_BUFFERED)
#define IOCTL_KPNP_SYNC_RAISE KTEST_CODE(0x901, METHOD_BUFFERED)
// Input: a user event's handle. From then on each interrupt's DPC sets that event, and
// the ISR and DPC print nothing (the road benchmarks measure).
#define IOCTL_KPNP_QUIET_SIGNAL KTEST_CODE(0x902, METHOD_BUFFERED)

namespace {

using namespace testdrv;

// AddFunctionDevice zeroes this before anything is filled in, and a null `registers`, `interrupt`
// or `signal` means that it is not held. ReleaseHardware, DeviceControl and REMOVE all decide by
// these nulls.
struct Extension {
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT lower;
    PUCHAR registers; // window 0, mapped at START
    ULONG registersLength;
    PKINTERRUPT interrupt;
    KDPC dpc;
    PKEVENT signal; // a referenced user event the DPC sets, or null
    LONG interrupts; // claimed by the ISR (interrupt lock)
    ULONG index;
    WCHAR linkBuffer[32];
    UNICODE_STRING link;
    UNICODE_STRING interfaceName; // registered at AddDevice, enabled while started
};

const GUID kInterface = KTESTPNP_INTERFACE_GUID_INIT;

LONG g_nextIndex;

// Runs at the board's interrupt level, so it only acknowledges, counts and queues the DPC. A zero
// status means the interrupt came from elsewhere. FALSE then lets other handlers on the shared
// line have their turn.
BOOLEAN Isr(PKINTERRUPT, PVOID context)
{
    auto* extension = static_cast<Extension*>(context);
    ULONG status = ReadRegister(extension, testboard::TB_REG_INT_STATUS);
    if (status == 0)
        return FALSE;
    // Writing back just the bits that were read leaves alone any cause that arrives in between.
    // The line is level sensitive, so without the acknowledgement the interrupt would fire again
    // as soon as the ISR returned.
    WriteRegister(extension, testboard::TB_REG_INT_STATUS, status); // write one to clear
    extension->interrupts++;
    if (extension->signal == nullptr)
        DbgPrint("isr status=%u irql=%u\n", status, KeGetCurrentIrql());
    // A DPC that is already queued is not queued twice, so several interrupts may end in one Dpc
    // call. The count is therefore kept here and not in Dpc.
    KeInsertQueueDpc(&extension->dpc, nullptr, nullptr);
    return TRUE;
}

VOID Dpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* extension = static_cast<Extension*>(context);
    if (extension->signal != nullptr) {
        KeSetEvent(extension->signal, IO_NO_INCREMENT, FALSE);
        return;
    }
    DbgPrint("dpc interrupts=%d\n", extension->interrupts);
}

// KeSynchronizeExecution calls this holding the interrupt's lock, so Isr cannot run between the
// two prints even though the doorbell is written there. Its own print can only follow "sync out".
BOOLEAN RaiseUnderLock(PVOID context)
{
    auto* extension = static_cast<Extension*>(context);
    DbgPrint("sync in\n");
    WriteRegister(extension, testboard::TB_REG_DOORBELL, testboard::TB_DOORBELL_RAISE);
    DbgPrint("sync out\n");
    return TRUE;
}

// The order matters: the board's interrupts are masked while the registers are still mapped, then
// the ISR is disconnected, and only then does the window that Isr reads go away. Fields are nulled
// as they are released, so a second call, such as REMOVE after SURPRISE_REMOVAL, does nothing.
VOID ReleaseHardware(Extension* extension)
{
    if (extension->interrupt != nullptr) {
        WriteRegister(extension, testboard::TB_REG_INT_ENABLE_CLEAR, testboard::TB_INT_ALL);
        IoDisconnectInterrupt(extension->interrupt);
        extension->interrupt = nullptr;
    }
    if (extension->registers != nullptr) {
        MmUnmapIoSpace(extension->registers, extension->registersLength);
        extension->registers = nullptr;
    }
}

NTSTATUS StartHardware(Extension* extension, PCM_RESOURCE_LIST resources)
{
    PCM_PARTIAL_RESOURCE_LIST list = &resources->List[0].PartialResourceList;
    ULONG vector = 0;
    KIRQL level = 0;
    bool haveInterrupt = false;
    for (ULONG i = 0; i < list->Count; ++i) {
        PCM_PARTIAL_RESOURCE_DESCRIPTOR d = &list->PartialDescriptors[i];
        if (d->Type == CmResourceTypeMemory) {
            DbgPrint("start memory %llx %u\n", static_cast<unsigned long long>(d->u.Memory.Start.QuadPart),
                d->u.Memory.Length);
            // Only the first memory range that maps is kept as window 0. Later ones are just
            // printed.
            if (extension->registers == nullptr) {
                extension->registers
                    = static_cast<PUCHAR>(MmMapIoSpace(d->u.Memory.Start, d->u.Memory.Length, MmNonCached));
                extension->registersLength = d->u.Memory.Length;
            }
        } else if (d->Type == CmResourceTypeInterrupt) {
            DbgPrint("start interrupt vector=%u level=%u\n", d->u.Interrupt.Vector, d->u.Interrupt.Level);
            vector = d->u.Interrupt.Vector;
            level = static_cast<KIRQL>(d->u.Interrupt.Level);
            haveInterrupt = true;
        }
    }
    if (extension->registers == nullptr || !haveInterrupt)
        return STATUS_INSUFFICIENT_RESOURCES;
    DbgPrint("board id %x\n", ReadRegister(extension, testboard::TB_REG_ID));
    // Isr may be called as soon as this succeeds, so the registers have to be mapped by now. With
    // no spin lock passed, the interrupt object uses its own, the one KeSynchronizeExecution takes
    // later. The same level serves as interrupt and synchronize IRQL.
    NTSTATUS status = IoConnectInterrupt(
        &extension->interrupt, Isr, extension, nullptr, vector, level, level, LevelSensitive, TRUE, 1, FALSE);
    if (!NT_SUCCESS(status)) {
        ReleaseHardware(extension);
        return status;
    }
    // Enabled at the board last, when a handler is in place to acknowledge it.
    WriteRegister(extension, testboard::TB_REG_INT_ENABLE_SET, testboard::TB_INT_SOFTWARE);
    return STATUS_SUCCESS;
}

NTSTATUS Pnp(PDEVICE_OBJECT device, PIRP irp)
{
    auto* extension = static_cast<Extension*>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        // The board's registers may be touched only after the bus driver has started it.
        // OnLowerDone stops completion at this driver, so `stack` is still valid below and the
        // request must be completed here.
        NTSTATUS status = ForwardAndWait(extension->lower, irp);
        if (NT_SUCCESS(status))
            status = StartHardware(extension, stack->Parameters.StartDevice.AllocatedResourcesTranslated);
        // Enabled only once the hardware is up, so that nobody is told of an interface whose
        // requests would still fail as not ready.
        if (NT_SUCCESS(status))
            IoSetDeviceInterfaceState(&extension->interfaceName, TRUE);
        return Complete(irp, status);
    }
    case IRP_MN_STOP_DEVICE:
        DbgPrint("stop\n");
        // The interface stays enabled while stopped, and DeviceControl answers
        // STATUS_DEVICE_NOT_READY because `registers` is null. A later START maps and connects
        // again.
        ReleaseHardware(extension);
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        DbgPrint("surprise\n");
        IoSetDeviceInterfaceState(&extension->interfaceName, FALSE);
        ReleaseHardware(extension);
        break;
    case IRP_MN_REMOVE_DEVICE: {
        DbgPrint("remove\n");
        IoSetDeviceInterfaceState(&extension->interfaceName, FALSE);
        RtlFreeUnicodeString(&extension->interfaceName);
        ReleaseHardware(extension);
        if (extension->signal != nullptr) {
            ObDereferenceObject(extension->signal);
            extension->signal = nullptr;
        }
        // The link's string lives in the extension, which goes away with the device. Neither may
        // be touched after this call.
        return PassDownAndRemove(device, extension->lower, irp, &extension->link);
    }
    default:
        break;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(extension->lower, irp);
}

NTSTATUS Power(PDEVICE_OBJECT device, PIRP irp)
{
    auto* extension = static_cast<Extension*>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState)
        DbgPrint("power D%u\n", static_cast<unsigned>(stack->Parameters.Power.State.DeviceState) - 1);
    if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == SystemPowerState)
        DbgPrint("power S%u action %u\n", static_cast<unsigned>(stack->Parameters.Power.State.SystemState),
            static_cast<unsigned>(stack->Parameters.Power.ShutdownType));
    // Must come before the skip, while the current stack location is still this driver's.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(extension->lower, irp);
}

NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Information = 0;
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DeviceControl(PDEVICE_OBJECT device, PIRP irp)
{
    auto* extension = static_cast<Extension*>(device->DeviceExtension);
    irp->IoStatus.Information = 0;
    // True before START, after STOP and after a surprise removal.
    if (extension->registers == nullptr)
        return Complete(irp, STATUS_DEVICE_NOT_READY);
    switch (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_KPNP_RAISE:
        // Written without the interrupt lock, so the ISR's output may come before "raised".
        // IOCTL_KPNP_SYNC_RAISE is the ordered variant.
        WriteRegister(extension, testboard::TB_REG_DOORBELL, testboard::TB_DOORBELL_RAISE);
        DbgPrint("raised\n");
        return Complete(irp, STATUS_SUCCESS);
    case IOCTL_KPNP_SYNC_RAISE:
        KeSynchronizeExecution(extension->interrupt, RaiseUnderLock, extension);
        return Complete(irp, STATUS_SUCCESS);
    case IOCTL_KPNP_QUIET_SIGNAL: {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        // The event can be set only once per device. A second request is refused, and the first
        // event stays until REMOVE drops its reference.
        if (stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(HANDLE)
            || extension->signal != nullptr)
            return Complete(irp, STATUS_INVALID_PARAMETER);
        HANDLE handle = *static_cast<HANDLE*>(irp->AssociatedIrp.SystemBuffer);
        PVOID event = nullptr;
        // The handle is looked up in the current process, so this has to run in the caller's
        // context. UserMode makes the caller's access rights count, and the object type turns away
        // handles to anything but events. The reference keeps the event alive after the caller
        // closes its handle.
        NTSTATUS status = ObReferenceObjectByHandle(
            handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &event, nullptr);
        if (!NT_SUCCESS(status))
            return Complete(irp, status);
        extension->signal = static_cast<PKEVENT>(event);
        return Complete(irp, STATUS_SUCCESS);
    }
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    // InterlockedIncrement returns the new value, so the first board gets 0, and boards added at
    // the same time still get different numbers.
    ULONG index = static_cast<ULONG>(InterlockedIncrement(&g_nextIndex) - 1);
    WCHAR nameBuffer[32] = u"\\Device\\KPnp";
    UNICODE_STRING name;
    name.Buffer = nameBuffer;
    // Lengths are in bytes without the terminator. The prefix has 12 characters, so the digits are
    // appended right behind it: index 0 gives "\Device\KPnp0".
    name.Length = 12 * sizeof(WCHAR);
    name.MaximumLength = sizeof nameBuffer;
    WCHAR digits[12];
    UNICODE_STRING number { 0, sizeof digits, digits };
    RtlIntegerToUnicodeString(index, 10, &number);
    RtlAppendUnicodeStringToString(&name, &number);
    // The lambda runs before the device is attached, so `lower` is still null in it. If it fails,
    // AddFunctionDevice deletes the device but knows nothing of the link or the interface.
    NTSTATUS status = AddFunctionDevice<Extension>(driver, pdo, &name, DO_BUFFERED_IO | DO_POWER_PAGABLE,
        [&](PDEVICE_OBJECT device, Extension* extension) {
            extension->self = device;
            extension->index = index;
            KeInitializeDpc(&extension->dpc, Dpc, extension);
            // The string uses the extension's own buffer because REMOVE needs it long after this
            // function's locals are gone. The 16-character prefix and at most 10 digits fit into
            // 32.
            extension->link = { 0, sizeof extension->linkBuffer, extension->linkBuffer };
            RtlAppendUnicodeToString(&extension->link, u"\\DosDevices\\KPnp");
            RtlAppendUnicodeStringToString(&extension->link, &number);
            NTSTATUS linked = IoCreateSymbolicLink(&extension->link, &name);
            if (!NT_SUCCESS(linked))
                return linked;
            NTSTATUS registered
                = IoRegisterDeviceInterface(pdo, &kInterface, nullptr, &extension->interfaceName);
            if (!NT_SUCCESS(registered))
                IoDeleteSymbolicLink(&extension->link);
            return registered;
        });
    if (!NT_SUCCESS(status))
        return status;
    DbgPrint("add %u\n", index);
    return STATUS_SUCCESS;
}

VOID Unload(PDRIVER_OBJECT)
{
    DbgPrint("unload\n");
}

} // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    g_nextIndex = 0;
    // No device is created at load. The PnP manager calls AddDevice for each board it finds, and
    // REMOVE takes each one down again, which leaves Unload nothing to free.
    driver->DriverExtension->AddDevice = AddDevice;
    driver->MajorFunction[IRP_MJ_PNP] = Pnp;
    driver->MajorFunction[IRP_MJ_POWER] = Power;
    driver->MajorFunction[IRP_MJ_CREATE] = CreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = CreateClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}
