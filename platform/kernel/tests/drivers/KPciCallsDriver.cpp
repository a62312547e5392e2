// A Plug and Play driver of the test board making the calls PCI drivers make beyond
// the basics, each on request from user mode: "\Device\KPci0", "\\.\KPci0".
#include <kernel/ntddk.h>

#include <testboard/TestBoardRegisters.h>

#include "KPciCallsProtocol.h"
#include "PnpDriverBase.h"

namespace {

using namespace testdrv;

// {6C1D7F3E-52A4-4B8E-9F21-0D3C5B7A9E11}
const GUID kClassGuid = { 0x6C1D7F3E, 0x52A4, 0x4B8E, { 0x9F, 0x21, 0x0D, 0x3C, 0x5B, 0x7A, 0x9E, 0x11 } };

// State of the one board. The hardware fields are filled by StartHardware and emptied by
// ReleaseHardware; the event and the secure device outlast a stop and go only on request or at
// removal.
struct Extension {
    PDEVICE_OBJECT lower;
    PDEVICE_OBJECT pdo;
    PUCHAR registers;
    // Kept because MmUnmapIoSpace needs the length that was mapped.
    ULONG registersLength;
    PDMA_ADAPTER adapter;
    // Interrupts, as IOCTL_KPCI_CONNECT connected them.
    ULONG connectedVersion; // 0 when nothing is connected
    // Which of the two it holds depends on the version the call returned, not the one requested.
    // Connect copies it to the typed field that fits.
    PVOID connection; // what IoConnectInterruptEx wrote: a table or an interrupt object
    PKINTERRUPT interrupt;
    PIO_INTERRUPT_MESSAGE_INFO messages;
    // The IRQL at which the interrupt routines are expected to run; both compare against it and
    // count a mismatch in counts.wrongIrql.
    KIRQL isrIrql;
    KPciCounts counts;
    // The adapter channel's execution routine.
    LONG channelRan;
    // The device timer.
    LONG ticks;
    LONG ticksWrongIrql;
    // Named events.
    PKEVENT event;
    // Keeps the named event alive: the event pointer is good only while this handle is open.
    HANDLE eventHandle;
    // The secure device.
    PDEVICE_OBJECT secure;
};

// The driver's service key followed by "\Parameters", built once in DriverEntry and opened by
// Enumerate.
UNICODE_STRING g_parametersPath;
WCHAR g_parametersBuffer[256];

// Null when no board is present. AddDevice uses it to refuse a second board, and the dispatch
// routines use it to tell the board's device from the secure one.
Extension* g_extension;

// Serves a line that may be shared. A zero status means the interrupt came from another device,
// and FALSE lets the system ask the next routine on the line.
BOOLEAN LineIsr(PKINTERRUPT, PVOID context)
{
    auto* extension = static_cast<Extension*>(context);
    ULONG status = ReadRegister(extension, testboard::TB_REG_INT_STATUS);
    if (status == 0)
        return FALSE;
    // Writes back exactly the bits that were read, so a cause that arrives after the read is not
    // acknowledged unseen.
    WriteRegister(extension, testboard::TB_REG_INT_STATUS, status);
    extension->counts.line++;
    if (KeGetCurrentIrql() != extension->isrIrql)
        extension->counts.wrongIrql++;
    return TRUE;
}

// The message number gives the status bit to acknowledge: message 2 writes 0x4.
BOOLEAN MessageIsr(PKINTERRUPT, PVOID context, ULONG messageId)
{
    auto* extension = static_cast<Extension*>(context);
    // A message is its own notice: the status bit is only acknowledged.
    WriteRegister(extension, testboard::TB_REG_INT_STATUS, 1u << messageId);
    // Keeps the index within the counters; a message numbered 4 or higher is acknowledged but not
    // counted.
    if (messageId < 4)
        extension->counts.messages[messageId]++;
    if (KeGetCurrentIrql() != extension->isrIrql)
        extension->counts.wrongIrql++;
    return TRUE;
}

// Makes the connection exactly as the request describes, including without a routine or at the
// wrong IRQL. The outcome of the call goes into result, and the function itself returns success
// even when the connection is refused.
NTSTATUS Connect(Extension* extension, const KPciConnect* request, KPciConnected* result)
{
    IO_CONNECT_INTERRUPT_PARAMETERS parameters;
    // Leaves every optional member zero, among them the spin lock, so the system supplies its own.
    RtlZeroMemory(&parameters, sizeof parameters);
    parameters.Version = request->version;
    if (request->version == CONNECT_MESSAGE_BASED) {
        parameters.MessageBased.PhysicalDeviceObject = extension->pdo;
        parameters.MessageBased.ConnectionContext.Generic = &extension->connection;
        parameters.MessageBased.MessageServiceRoutine = request->withRoutine ? MessageIsr : nullptr;
        parameters.MessageBased.ServiceContext = extension;
        // Used when the device was given no messages: the system then connects this routine to the
        // line instead.
        parameters.MessageBased.FallBackServiceRoutine = request->withFallBack ? LineIsr : nullptr;
    } else {
        parameters.LineBased.PhysicalDeviceObject = extension->pdo;
        parameters.LineBased.InterruptObject = reinterpret_cast<PKINTERRUPT*>(&extension->connection);
        parameters.LineBased.ServiceRoutine = request->withRoutine ? LineIsr : nullptr;
        parameters.LineBased.ServiceContext = extension;
    }
    KIRQL old = PASSIVE_LEVEL;
    if (request->atDispatch)
        KeRaiseIrql(DISPATCH_LEVEL, &old);
    NTSTATUS status = IoConnectInterruptEx(&parameters);
    if (request->atDispatch)
        KeLowerIrql(old);
    result->status = status;
    // The call may change the version. A message-based request that fell back comes back as
    // CONNECT_LINE_BASED, and connection then holds an interrupt object rather than a table.
    result->version = parameters.Version;
    if (!NT_SUCCESS(status))
        return STATUS_SUCCESS;
    // The returned version is the one kept, because disconnecting must name the kind of connection
    // actually made.
    extension->connectedVersion = parameters.Version;
    if (parameters.Version == CONNECT_MESSAGE_BASED) {
        extension->messages = static_cast<PIO_INTERRUPT_MESSAGE_INFO>(extension->connection);
        result->messageCount = extension->messages->MessageCount;
        result->unifiedIrql = extension->messages->UnifiedIrql;
        extension->isrIrql = extension->messages->UnifiedIrql;
    } else {
        extension->interrupt = static_cast<PKINTERRUPT>(extension->connection);
        // The IRQL the line's routine runs at: its synchronize IRQL.
        KIRQL irql = KeAcquireInterruptSpinLock(extension->interrupt);
        extension->isrIrql = KeGetCurrentIrql();
        KeReleaseInterruptSpinLock(extension->interrupt, irql);
    }
    // The device may interrupt only from here on, when isrIrql is already stored; earlier, the
    // routines would compare their IRQL with a stale value.
    WriteRegister(extension, testboard::TB_REG_INT_ENABLE_SET, 0x7);
    return STATUS_SUCCESS;
}

// Does nothing when nothing is connected, so the user's request and ReleaseHardware can both call
// it in any order.
VOID Disconnect(Extension* extension)
{
    if (extension->connectedVersion == 0)
        return;
    // The device is silenced before its routine is taken away, or an asserted line would have
    // nobody left to acknowledge it. This needs the registers still mapped.
    WriteRegister(extension, testboard::TB_REG_INT_ENABLE_CLEAR, 0xFFFFFFFF);
    IO_DISCONNECT_INTERRUPT_PARAMETERS parameters;
    RtlZeroMemory(&parameters, sizeof parameters);
    parameters.Version = extension->connectedVersion;
    if (extension->connectedVersion == CONNECT_MESSAGE_BASED)
        parameters.ConnectionContext.InterruptMessageTable = extension->messages;
    else
        parameters.ConnectionContext.InterruptObject = extension->interrupt;
    IoDisconnectInterruptEx(&parameters);
    // Zero lets IOCTL_KPCI_CONNECT be accepted again. The cleared pointers also tell
    // IOCTL_KPCI_COUNTS that there is no interrupt lock to take.
    extension->connectedVersion = 0;
    extension->connection = nullptr;
    extension->interrupt = nullptr;
    extension->messages = nullptr;
}

// As the installation's AddReg would: MSISupported = 1 in the hardware key's
// "Interrupt Management\MessageSignaledInterruptProperties".
NTSTATUS AskForMsi(Extension* extension)
{
    HANDLE parameters = nullptr;
    NTSTATUS status
        = IoOpenDeviceRegistryKey(extension->pdo, PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &parameters);
    if (!NT_SUCCESS(status))
        return status;
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"Interrupt Management\\MessageSignaledInterruptProperties");
    OBJECT_ATTRIBUTES attributes;
    // The name is relative to the hardware key just opened. OBJ_KERNEL_HANDLE keeps the new handle
    // out of the calling process's handle table.
    InitializeObjectAttributes(
        &attributes, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, parameters, nullptr);
    HANDLE key = nullptr;
    // Opens the key if it already exists, so asking a second time only writes the same value
    // again.
    status = ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, nullptr);
    // Closed before the status is looked at, so both outcomes release it; the subkey's handle does
    // not depend on it.
    ZwClose(parameters);
    if (!NT_SUCCESS(status))
        return status;
    UNICODE_STRING value = RTL_CONSTANT_STRING(u"MSISupported");
    ULONG one = 1;
    status = ZwSetValueKey(key, &value, 0, REG_DWORD, &one, sizeof one);
    ZwClose(key);
    return status;
}

// Runs once the adapter channel is granted. It leaves channelRan at 0 if the IRQL is not
// DISPATCH_LEVEL or no map registers were given, so the test sees a bad call as one that did not
// run.
IO_ALLOCATION_ACTION ChannelGranted(PDEVICE_OBJECT, PIRP, PVOID mapRegisterBase, PVOID context)
{
    auto* extension = static_cast<Extension*>(context);
    if (KeGetCurrentIrql() == DISPATCH_LEVEL && mapRegisterBase != nullptr)
        extension->channelRan = 1;
    // Gives back both the channel and its map registers, so the next request can be granted.
    return DeallocateObject;
}

// The I/O manager calls this about once a second while the timer is started. A tick is counted
// only if the device and the context belong together; a wrong IRQL is counted separately.
VOID Tick(PDEVICE_OBJECT device, PVOID context)
{
    auto* extension = static_cast<Extension*>(context);
    if (device->DeviceExtension == extension)
        extension->ticks++;
    if (KeGetCurrentIrql() != DISPATCH_LEVEL)
        extension->ticksWrongIrql++;
}

// Allocates a block within the requested physical limits, checks it page by page and frees it
// again. A failed allocation is a valid answer: the function succeeds and result->allocated stays
// 0.
NTSTATUS Contiguous(const KPciContiguous* request, KPciContiguousResult* result)
{
    PHYSICAL_ADDRESS lowest, highest, boundary;
    lowest.QuadPart = static_cast<LONGLONG>(request->lowest);
    highest.QuadPart = static_cast<LONGLONG>(request->highest);
    boundary.QuadPart = static_cast<LONGLONG>(request->boundary);
    auto cacheType = static_cast<MEMORY_CACHING_TYPE>(request->cacheType);
    auto* block = static_cast<PUCHAR>(MmAllocateContiguousMemorySpecifyCache(
        static_cast<SIZE_T>(request->size), lowest, highest, boundary, cacheType));
    if (block == nullptr)
        return STATUS_SUCCESS;
    result->allocated = 1;
    result->first = static_cast<ULONGLONG>(MmGetPhysicalAddress(block).QuadPart);
    result->contiguous = 1;
    // Each page must lie at the first page's physical address plus its offset. With the first at
    // 0x100000, the page at offset 0x2000 has to be at 0x102000. Writing a byte to each page also
    // shows that it is mapped.
    for (ULONGLONG offset = 0; offset < request->size; offset += PAGE_SIZE) {
        block[offset] = static_cast<UCHAR>(offset >> PAGE_SHIFT);
        if (static_cast<ULONGLONG>(MmGetPhysicalAddress(block + offset).QuadPart) != result->first + offset)
            result->contiguous = 0;
    }
    // The size freed is the size allocated plus freeSizeDelta, so a request with a nonzero delta
    // frees with a different size than it allocated.
    MmFreeContiguousMemorySpecifyCache(
        block, static_cast<SIZE_T>(request->size + request->freeSizeDelta), cacheType);
    return STATUS_SUCCESS;
}

// Writes straight into the system buffer: a KPciEnumerated header, then request->length bytes for
// the registry data. This is why the request must be a copy; the header would overwrite the
// original.
NTSTATUS Enumerate(const KPciEnumerate* request, PUCHAR output, ULONG outputLength, ULONG_PTR* information)
{
    if (outputLength < sizeof(KPciEnumerated) + request->length)
        return STATUS_BUFFER_TOO_SMALL;
    auto* result = reinterpret_cast<KPciEnumerated*>(output);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(
        &attributes, &g_parametersPath, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE key = nullptr;
    result->openStatus = ZwOpenKey(&key, request->access, &attributes);
    if (!NT_SUCCESS(result->openStatus))
        return STATUS_SUCCESS;
    PVOID buffer = output + sizeof(KPciEnumerated);
    ULONG needed = 0;
    // One request shape serves both calls: values picks the key's values, otherwise its subkeys.
    // The information class and length pass through unchanged, so a test can also provoke errors
    // such as a buffer that is too small.
    if (request->values)
        result->status = ZwEnumerateValueKey(key, request->index,
            static_cast<KEY_VALUE_INFORMATION_CLASS>(request->informationClass), buffer, request->length,
            &needed);
    else
        result->status = ZwEnumerateKey(key, request->index,
            static_cast<KEY_INFORMATION_CLASS>(request->informationClass), buffer, request->length, &needed);
    // The size the registry call reported as needed, which can exceed request->length when the
    // data did not fit.
    result->resultLength = needed;
    ZwClose(key);
    *information = sizeof(KPciEnumerated) + request->length;
    return STATUS_SUCCESS;
}

// Works on the single event held in the extension. Set, clear, read and close answer ok = 0 when
// there is none, rather than failing the request.
NTSTATUS NamedEvent(Extension* extension, const KPciNamedEvent* request, KPciNamedEventResult* result)
{
    switch (request->op) {
    case KPCI_EVENT_CREATE_NOTIFICATION:
    case KPCI_EVENT_CREATE_SYNCHRONIZATION: {
        // A second create would overwrite the handle of the first and leave it open for good, so
        // the event must be closed first.
        if (extension->event != nullptr)
            return STATUS_INVALID_DEVICE_STATE;
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, request->name);
        extension->event = request->op == KPCI_EVENT_CREATE_NOTIFICATION
            ? IoCreateNotificationEvent(&name, &extension->eventHandle)
            : IoCreateSynchronizationEvent(&name, &extension->eventHandle);
        result->ok = extension->event != nullptr;
        break;
    }
    // Tries the call at an IRQL above the PASSIVE_LEVEL it is documented for. An event made this
    // way is never stored in the extension; its handle is closed right away, after the IRQL is
    // lowered because ZwClose needs PASSIVE_LEVEL.
    case KPCI_EVENT_CREATE_AT_DISPATCH: {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, request->name);
        HANDLE handle = nullptr;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        PKEVENT event = IoCreateNotificationEvent(&name, &handle);
        KeLowerIrql(old);
        result->ok = event != nullptr;
        if (event != nullptr)
            ZwClose(handle);
        break;
    }
    case KPCI_EVENT_SET:
        result->ok = extension->event != nullptr;
        // The state reported is the one before the call: setting an event that is already
        // signalled gives a nonzero value.
        if (result->ok)
            result->state = KeSetEvent(extension->event, IO_NO_INCREMENT, FALSE);
        break;
    case KPCI_EVENT_CLEAR:
        result->ok = extension->event != nullptr;
        if (result->ok)
            KeClearEvent(extension->event);
        break;
    case KPCI_EVENT_READ:
        result->ok = extension->event != nullptr;
        if (result->ok)
            result->state = KeReadStateEvent(extension->event);
        break;
    case KPCI_EVENT_CLOSE:
        result->ok = extension->event != nullptr;
        if (result->ok) {
            // The pointer may dangle once the handle is closed, so both fields are cleared
            // together and a new create is allowed.
            ZwClose(extension->eventHandle);
            extension->event = nullptr;
            extension->eventHandle = nullptr;
        }
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

// Harmless when there is no secure device, so Secure and removal can call it without checking.
VOID DeleteSecure(Extension* extension)
{
    if (extension->secure == nullptr)
        return;
    UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\DosDevices\\KPciSecure");
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(extension->secure);
    // DeviceControl and ReadWrite compare their device with this field, so it must not keep the
    // deleted address.
    extension->secure = nullptr;
}

// Replaces the secure device with one protected by the given SDDL string. An empty string only
// deletes the old one. A refused creation is reported in result->status while the request itself
// succeeds.
NTSTATUS Secure(
    PDRIVER_OBJECT driver, Extension* extension, const KPciSecure* request, KPciSecureResult* result)
{
    DeleteSecure(extension);
    if (request->sddl[0] == 0)
        return STATUS_SUCCESS;
    UNICODE_STRING sddl;
    RtlInitUnicodeString(&sddl, request->sddl);
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\KPciSecure");
    PDEVICE_OBJECT device = nullptr;
    // The extension size is 0, so this device's DeviceExtension is null; DeviceControl recognizes
    // it by that. With a class GUID, settings stored for that class in the registry may override
    // the arguments, including the device type reported below.
    result->status = IoCreateDeviceSecure(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &sddl,
        request->withClassGuid ? &kClassGuid : nullptr, &device);
    if (!NT_SUCCESS(result->status))
        return STATUS_SUCCESS;
    result->deviceType = device->DeviceType;
    UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\DosDevices\\KPciSecure");
    IoCreateSymbolicLink(&link, &name);
    // The I/O manager clears this flag by itself only for devices created in DriverEntry. This one
    // is created later, and opens would be refused while the flag is set.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    extension->secure = device;
    return STATUS_SUCCESS;
}

// Runs one timer operation, then reports the counters as they stand after it. Start, stop and
// query leave result->status at the zero set by the caller, which is STATUS_SUCCESS. Stopping does
// not reset the counters.
NTSTATUS TimerRequest(PDEVICE_OBJECT device, Extension* extension, ULONG op, KPciTimer* result)
{
    switch (op) {
    case KPCI_TIMER_INIT:
        result->status = IoInitializeTimer(device, Tick, extension);
        break;
    // Calls IoInitializeTimer above the PASSIVE_LEVEL it is documented for, to see what it
    // answers.
    case KPCI_TIMER_INIT_AT_DISPATCH: {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        result->status = IoInitializeTimer(device, Tick, extension);
        KeLowerIrql(old);
        break;
    }
    case KPCI_TIMER_INIT_NO_ROUTINE:
        result->status = IoInitializeTimer(device, nullptr, extension);
        break;
    case KPCI_TIMER_START:
        IoStartTimer(device);
        break;
    case KPCI_TIMER_STOP:
        IoStopTimer(device);
        break;
    case KPCI_TIMER_START_AT_DISPATCH: {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        IoStartTimer(device);
        KeLowerIrql(old);
        break;
    }
    case KPCI_TIMER_QUERY:
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    result->ticks = static_cast<ULONG>(extension->ticks);
    result->wrongIrql = static_cast<ULONG>(extension->ticksWrongIrql);
    return STATUS_SUCCESS;
}

// Returns null if the input is shorter than T, for example 3 bytes for a ULONG. Otherwise the
// result points into the system buffer, so its contents must be copied before any output is
// written there.
template <class T> const T* Input(PIRP irp, PIO_STACK_LOCATION stack)
{
    if (stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(T))
        return nullptr;
    return static_cast<const T*>(irp->AssociatedIrp.SystemBuffer);
}

// Serves two devices: the secure one, which has no extension, and the board's. Where a request
// answers with a structure, it is built in a zeroed local and copied out whole, so members left
// unset read as zero.
NTSTATUS DeviceControl(PDEVICE_OBJECT device, PIRP irp)
{
    auto* extension = static_cast<Extension*>(device->DeviceExtension);
    if (extension == nullptr && g_extension != nullptr && device == g_extension->secure)
        return Complete(irp, STATUS_SUCCESS, 0); // the secure device: every code reaches it
    // Also refuses requests once removal has cleared g_extension.
    if (extension == nullptr || extension != g_extension)
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    // Copies of the inputs: the system buffer is also the output.
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_KPCI_CONNECT: {
        const auto* in = Input<KPciConnect>(irp, stack);
        // Refused while something is connected, because a second connection would overwrite the
        // pointers needed to disconnect the first.
        if (in == nullptr || outputLength < sizeof(KPciConnected) || extension->connectedVersion != 0)
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        KPciConnect request = *in;
        KPciConnected result;
        RtlZeroMemory(&result, sizeof result);
        // The return value can be ignored: a refused connection is already described in result.
        Connect(extension, &request, &result);
        RtlCopyMemory(buffer, &result, sizeof result);
        return Complete(irp, STATUS_SUCCESS, sizeof result);
    }
    case IOCTL_KPCI_DISCONNECT:
        Disconnect(extension);
        return Complete(irp, STATUS_SUCCESS, 0);
    case IOCTL_KPCI_DOORBELL: {
        const auto* in = Input<ULONG>(irp, stack);
        if (in == nullptr)
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        WriteRegister(extension, testboard::TB_REG_DOORBELL, *in);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case IOCTL_KPCI_ASK_FOR_MSI:
        return Complete(irp, AskForMsi(extension), 0);
    case IOCTL_KPCI_COUNTS: {
        if (outputLength < sizeof(KPciCounts))
            return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        // The routines write the counts under their interrupt lock.
        KPciCounts counts;
        // After a fallback to the line, connectedVersion is line based and the second branch
        // applies. With nothing connected, interrupt is null.
        PKINTERRUPT lockOf = extension->connectedVersion == CONNECT_MESSAGE_BASED
            ? extension->messages->MessageInfo[0].InterruptObject
            : extension->interrupt;
        // Without a connection no interrupt routine can change the counts, so there is no lock to
        // take; raising the IRQL just gives the release below a value to restore.
        KIRQL irql = lockOf != nullptr ? KeAcquireInterruptSpinLock(lockOf) : KeRaiseIrqlToDpcLevel();
        counts = extension->counts;
        if (lockOf != nullptr)
            KeReleaseInterruptSpinLock(lockOf, irql);
        else
            KeLowerIrql(irql);
        RtlCopyMemory(buffer, &counts, sizeof counts);
        return Complete(irp, STATUS_SUCCESS, sizeof counts);
    }
    case IOCTL_KPCI_ADAPTER_CHANNEL: {
        const auto* in = Input<ULONG>(irp, stack);
        if (in == nullptr || outputLength < sizeof(KPciChannel))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        bool atDispatch = *in != 0;
        KPciChannel result;
        RtlZeroMemory(&result, sizeof result);
        // Reset before the call, because the routine may run inside it.
        extension->channelRan = 0;
        KIRQL old = PASSIVE_LEVEL;
        if (atDispatch)
            KeRaiseIrql(DISPATCH_LEVEL, &old);
        // Asks for a single map register. The call is documented for DISPATCH_LEVEL, so an input
        // of 0 makes it at the wrong IRQL.
        result.status = IoAllocateAdapterChannel(extension->adapter, device, 1, ChannelGranted, extension);
        if (atDispatch)
            KeLowerIrql(old);
        // Read straight after the call: 1 means the channel was granted by then.
        result.ran = static_cast<ULONG>(extension->channelRan);
        RtlCopyMemory(buffer, &result, sizeof result);
        return Complete(irp, STATUS_SUCCESS, sizeof result);
    }
    case IOCTL_KPCI_CONTIGUOUS: {
        const auto* in = Input<KPciContiguous>(irp, stack);
        if (in == nullptr || outputLength < sizeof(KPciContiguousResult))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        KPciContiguous request = *in;
        KPciContiguousResult result;
        RtlZeroMemory(&result, sizeof result);
        Contiguous(&request, &result);
        RtlCopyMemory(buffer, &result, sizeof result);
        return Complete(irp, STATUS_SUCCESS, sizeof result);
    }
    case IOCTL_KPCI_TIMER: {
        const auto* in = Input<ULONG>(irp, stack);
        if (in == nullptr || outputLength < sizeof(KPciTimer))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        ULONG op = *in;
        KPciTimer result;
        RtlZeroMemory(&result, sizeof result);
        NTSTATUS status = TimerRequest(device, extension, op, &result);
        RtlCopyMemory(buffer, &result, sizeof result);
        // On failure the length is 0, so no bytes go back to the caller.
        return Complete(irp, status, NT_SUCCESS(status) ? sizeof result : 0);
    }
    case IOCTL_KPCI_ENUMERATE: {
        const auto* in = Input<KPciEnumerate>(irp, stack);
        if (in == nullptr)
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        KPciEnumerate request = *in;
        ULONG_PTR information = 0;
        NTSTATUS status = Enumerate(&request, static_cast<PUCHAR>(buffer), outputLength, &information);
        return Complete(irp, status, information);
    }
    case IOCTL_KPCI_NAMED_EVENT: {
        const auto* in = Input<KPciNamedEvent>(irp, stack);
        if (in == nullptr || outputLength < sizeof(KPciNamedEventResult))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        KPciNamedEvent request = *in;
        KPciNamedEventResult result;
        RtlZeroMemory(&result, sizeof result);
        NTSTATUS status = NamedEvent(extension, &request, &result);
        RtlCopyMemory(buffer, &result, sizeof result);
        return Complete(irp, status, NT_SUCCESS(status) ? sizeof result : 0);
    }
    case IOCTL_KPCI_SECURE: {
        const auto* in = Input<KPciSecure>(irp, stack);
        if (in == nullptr || outputLength < sizeof(KPciSecureResult))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        KPciSecure request = *in;
        KPciSecureResult result;
        RtlZeroMemory(&result, sizeof result);
        Secure(device->DriverObject, extension, &request, &result);
        RtlCopyMemory(buffer, &result, sizeof result);
        return Complete(irp, STATUS_SUCCESS, sizeof result);
    }
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

// Undoes StartHardware, also when it stopped halfway: each part is checked and then cleared. That
// makes it harmless to repeat, as when a surprise removal is followed by a remove.
VOID ReleaseHardware(Extension* extension)
{
    // Must be first, since it writes a device register and the mapping is taken down below.
    Disconnect(extension);
    if (extension->adapter != nullptr) {
        extension->adapter->DmaOperations->PutDmaAdapter(extension->adapter);
        extension->adapter = nullptr;
    }
    if (extension->registers != nullptr) {
        MmUnmapIoSpace(extension->registers, extension->registersLength);
        extension->registers = nullptr;
    }
}

// Maps the first memory range that can be mapped and gets a DMA adapter. Both are tried before the
// result is judged; if one is missing, the other is left for ReleaseHardware to give back.
NTSTATUS StartHardware(Extension* extension, PCM_RESOURCE_LIST resources)
{
    PCM_PARTIAL_RESOURCE_LIST list = &resources->List[0].PartialResourceList;
    for (ULONG i = 0; i < list->Count && extension->registers == nullptr; ++i) {
        PCM_PARTIAL_RESOURCE_DESCRIPTOR d = &list->PartialDescriptors[i];
        if (d->Type == CmResourceTypeMemory) {
            extension->registers
                = static_cast<PUCHAR>(MmMapIoSpace(d->u.Memory.Start, d->u.Memory.Length, MmNonCached));
            extension->registersLength = d->u.Memory.Length;
        }
    }
    // Describes a PCI bus master with 32-bit addresses and transfers of at most 0x10000 bytes (64
    // KiB).
    DEVICE_DESCRIPTION description;
    RtlZeroMemory(&description, sizeof description);
    description.Version = DEVICE_DESCRIPTION_VERSION;
    description.Master = TRUE;
    description.Dma32BitAddresses = TRUE;
    description.InterfaceType = PCIBus;
    description.MaximumLength = 0x10000;
    ULONG mapRegisters = 0;
    extension->adapter = IoGetDmaAdapter(extension->pdo, &description, &mapRegisters);
    if (extension->registers == nullptr || extension->adapter == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    return STATUS_SUCCESS;
}

// A start maps the hardware and completes the request here, while the other requests go on to the
// lower device. Stop and surprise removal release the hardware but keep the device object, its
// event and the secure device.
NTSTATUS Pnp(PDEVICE_OBJECT device, PIRP irp)
{
    auto* extension = static_cast<Extension*>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
        // Both callbacks capture extension by reference, so they are valid only during this call.
        return Complete(irp,
            StartAfterLower(
                extension->lower, irp,
                [&](PCM_RESOURCE_LIST resources) { return StartHardware(extension, resources); },
                [&] { ReleaseHardware(extension); }));
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        ReleaseHardware(extension);
        break;
    case IRP_MN_REMOVE_DEVICE: {
        // Finds nothing to do if a stop or surprise removal came before.
        ReleaseHardware(extension);
        DeleteSecure(extension);
        if (extension->event != nullptr)
            ZwClose(extension->eventHandle);
        UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\DosDevices\\KPci0");
        // Cleared before the device object goes, so no dispatch routine compares against freed
        // memory and AddDevice can accept a board again.
        g_extension = nullptr;
        return PassDownAndRemove(device, extension->lower, irp, &link);
    }
    default:
        break;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(extension->lower, irp);
}

// Passes every power request down unchanged. PoStartNextPowerIrp has to come first, while the
// IRP's current stack location is still this driver's.
NTSTATUS Power(PDEVICE_OBJECT device, PIRP irp)
{
    auto* extension = static_cast<Extension*>(device->DeviceExtension);
    PoStartNextPowerIrp(irp);
    // The lower driver reuses this stack location, which works because no completion routine is
    // set.
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(extension->lower, irp);
}

NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP irp)
{
    return Complete(irp, STATUS_SUCCESS, 0);
}

// Reads and writes reach only the secure device, which takes them all.
NTSTATUS ReadWrite(PDEVICE_OBJECT device, PIRP irp)
{
    if (g_extension != nullptr && device == g_extension->secure)
        return Complete(irp, STATUS_SUCCESS, 0);
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

// Creates the board's device and its symbolic link. The link is made in the setup callback, so its
// status becomes the callback's result.
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    if (g_extension != nullptr)
        return STATUS_DEVICE_BUSY; // one board
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\KPci0");
    PDEVICE_OBJECT created = nullptr;
    NTSTATUS status = AddFunctionDevice<Extension>(
        driver, pdo, &name, DO_BUFFERED_IO | DO_POWER_PAGABLE,
        [&](PDEVICE_OBJECT, Extension* extension) {
            extension->pdo = pdo;
            UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\DosDevices\\KPci0");
            return IoCreateSymbolicLink(&link, &name);
        },
        &created);
    // Set only after everything succeeded. Until then DeviceControl refuses the new device, and a
    // failed attempt does not block the next one.
    if (NT_SUCCESS(status))
        g_extension = static_cast<Extension*>(created->DeviceExtension);
    return status;
}

// Nothing is left to free: a Plug and Play driver is unloaded after its devices are removed, and
// the path buffer is static.
VOID Unload(PDRIVER_OBJECT) { }

} // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    g_extension = nullptr;
    // The maximum length counts bytes, not characters: 256 WCHARs give 512. The suffix takes 22 of
    // them, which leaves room for a service path of 245 characters.
    g_parametersPath = { 0, sizeof g_parametersBuffer, g_parametersBuffer };
    // Copied because the system's string is not guaranteed to outlive DriverEntry, while Enumerate
    // needs the path later.
    RtlCopyUnicodeString(&g_parametersPath, registryPath);
    RtlAppendUnicodeToString(&g_parametersPath, u"\\Parameters");
    driver->DriverExtension->AddDevice = AddDevice;
    driver->MajorFunction[IRP_MJ_PNP] = Pnp;
    driver->MajorFunction[IRP_MJ_POWER] = Power;
    driver->MajorFunction[IRP_MJ_CREATE] = CreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = CreateClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
    driver->MajorFunction[IRP_MJ_READ] = ReadWrite;
    driver->MajorFunction[IRP_MJ_WRITE] = ReadWrite;
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}
