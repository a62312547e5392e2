// The driver loader: loads a module, adds its devices on the simulated functions that
// match, starts them with the arbiter's resources, and sends them PnP and power requests.
#include <kernel/KernelHost.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include <kernel/Hardware.h>
#include <kernel/Pool.h>
#include <kernel/Scheduler.h>
#include <kernel/Verifier.h>
#include <win32/Errors.h>
#include <win32/Library.h>

#include "IoManager.h"
#include "PciBusDriver.h"
#include "ResourceArbiter.h"
#include "Threads.h"

namespace kernel {
namespace {

using detail::Arbitrate;
using detail::Assignment;
using detail::BuildRequirements;
using detail::DriverScope;
using detail::PciDriver;
using detail::ProgramBars;

// ---------------------------------------------------------------- requests the host sends
NTSTATUS SendAndWait(PDEVICE_OBJECT pdo, UCHAR major, UCHAR minor,
    const std::function<void(PIO_STACK_LOCATION)>& fill, ULONG_PTR* information = nullptr,
    ULONG_PTR initialInformation = 0)
{
    // The request enters at the top of the device stack, so drivers attached above the PDO see it
    // before the PDO does. The IRP is sized by that top device's StackSize, which gives each layer
    // its own stack location.
    PDEVICE_OBJECT top = detail::TopOfStack(pdo);
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The event and the status block live in this frame and the IRP points at both. The function
    // therefore must not return before the IRP has completed, which the wait below ensures.
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK status {};
    // A PnP request starts as not supported, so one that no driver in the stack handles comes back
    // saying so. Other requests, here the power ones, start as success.
    irp->IoStatus.Status = major == IRP_MJ_PNP ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
    // The starting value matters for requests whose answer travels in Information: a driver that
    // passes the IRP on unchanged hands the same value back.
    irp->IoStatus.Information = initialInformation;
    irp->UserIosb = &status;
    irp->UserEvent = &event;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->MinorFunction = minor;
    // Requests without parameters come with an empty function. The major and minor codes are
    // already set when the filler runs, so it has only the parameters to write.
    if (fill)
        fill(next);
    detail::SetIrpKind(irp, detail::IrpKind::Threaded, nullptr);
    // The IRP belongs to the stack from this call on and is not touched again here. A request
    // completed within the call needs no wait; only STATUS_PENDING leads to one.
    if (IoCallDriver(top, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    // Information is copied out on failure too, so the caller has to judge it together with the
    // returned status. If no IRP could be allocated, the caller's variable keeps its old value.
    if (information != nullptr)
        *information = status.Information;
    // The result is read from the status block, not from IoCallDriver, whose STATUS_PENDING would
    // say nothing about the outcome.
    return status.Status;
}

// For the PnP minors that carry no parameters. START and the requirements filter need a stack
// location filled in and go through SendAndWait directly.
NTSTATUS SendPnp(PDEVICE_OBJECT pdo, UCHAR minor)
{
    return SendAndWait(pdo, IRP_MJ_PNP, minor, nullptr);
}

// One matched function and the PDO made for it. After removal the record stays in its vector with
// a null pdo, so the indices callers use for the other devices do not shift.
struct DeviceRecord {
    HardwareFunction* function = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
    std::string startProblem; // why the last START was not sent, if it was not
    // True only after a START that succeeded. Stop, surprise removal and removal clear it,
    // whatever status the driver answered.
    bool started = false;
    // Set by RemoveDevice together with clearing pdo, and never reset: a removed device does not
    // come back under this record.
    bool removed = false;
    // SURPRISE_REMOVAL is being or has been sent. Until removed is set as well, the final REMOVE
    // may still be waiting for open handles.
    bool surpriseRemoved = false;
};

// Holds plain pointers, so a copy shares the module and the driver object instead of duplicating
// them. Whoever passes a copy to FinishUnload must also drop the table entry, or both would be
// released twice.
struct LoadedDriver {
    HMODULE module = nullptr;
    PDRIVER_OBJECT driver = nullptr;
    std::vector<DeviceRecord> devices;
    bool unloadDeferred = false; // asked to unload while handles were open
};

// Whether a file object is still open on any device of the driver's stacks.
bool HandlesOpen(PDRIVER_OBJECT driver)
{
    // Walks the driver's own device list, which also covers devices without a record, such as
    // control devices made in DriverEntry. The first open file ends the search.
    for (PDEVICE_OBJECT device = driver->DeviceObject; device != nullptr; device = device->NextDevice)
        if (detail::OpenFilesOnStack(device) > 0)
            return true;
    return false;
}

std::string Hex(NTSTATUS status)
{
    // Ten characters and the terminator fit easily. The cast makes a negative status print as its
    // 32-bit pattern: STATUS_INSUFFICIENT_RESOURCES comes out as 0xC000009A.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

} // namespace

// The state behind the host. Lookups and removals expect the caller to hold the lock; FinishUnload
// is called after it has been released. StartDevice runs under it for a listed device, but without
// it during Load, where the record is not in the table yet.
struct KernelHost::Impl {
    mutable std::mutex lock;
    // Held by a host call: on release, removals that fell due meanwhile are done.
    struct Hold {
        Impl& impl;
        std::lock_guard<std::mutex> guard;
        explicit Hold(Impl& i)
            : impl(i)
            , guard(i.lock)
        {
        }
        ~Hold()
        {
            // The destructor body runs before the guard member is destroyed, so these removals
            // still happen under the lock.
            if (impl.removalDue)
                impl.FinishSurpriseRemovals();
        }
    };
    // Keyed by driver name. Entries of a map do not move when others are added or erased, so a
    // pointer from Find holds until that very entry is erased.
    std::map<std::string, LoadedDriver> drivers;

    LoadedDriver* Find(const std::string& name)
    {
        auto it = drivers.find(name);
        return it == drivers.end() ? nullptr : &it->second;
    }
    const LoadedDriver* Find(const std::string& name) const
    {
        auto it = drivers.find(name);
        return it == drivers.end() ? nullptr : &it->second;
    }
    // Null for an unknown driver or an index out of range. A removed device still yields its
    // record, which is why callers test pdo as well.
    DeviceRecord* Record(const std::string& name, size_t index)
    {
        LoadedDriver* loaded = Find(name);
        if (loaded == nullptr || index >= loaded->devices.size())
            return nullptr;
        return &loaded->devices[index];
    }

    // Set by the close hook when it finds the lock taken, and read when the Hold of the running
    // host call ends.
    bool removalDue = false;

    // Takes out of the table the drivers whose deferred unload may go on (their last
    // handle closed), removing their devices; the caller finishes each unload.
    std::vector<LoadedDriver> TakeDueUnloads()
    {
        // Only the table work and the device removals happen here, under the lock. DriverUnload is
        // left to the caller, who runs it after letting the lock go.
        std::vector<LoadedDriver> due;
        for (auto it = drivers.begin(); it != drivers.end();) {
            if (it->second.unloadDeferred && !HandlesOpen(it->second.driver)) {
                // The copy is taken before the erase, which destroys the entry. The erase returns
                // the next iterator, so the loop advances by itself in this branch.
                due.push_back(TakeForUnload(it->second));
                it = drivers.erase(it);
            } else {
                ++it;
            }
        }
        return due;
    }
    // Removes the devices that are still there and returns a copy for FinishUnload. The entry
    // itself stays in the table; the caller has to erase it.
    LoadedDriver TakeForUnload(LoadedDriver& loaded)
    {
        for (DeviceRecord& record : loaded.devices) {
            if (!record.removed) {
                // The answer is ignored: unlike in Remove, a driver's refusal does not keep the
                // device when the whole driver is going.
                SendPnp(record.pdo, IRP_MN_QUERY_REMOVE_DEVICE);
                RemoveDevice(loaded.driver, record);
            }
        }
        return loaded;
    }
    void FinishUnload(const LoadedDriver& loaded);

    void FinishSurpriseRemovals()
    {
        // Cleared before the walk, because a REMOVE sent below may itself let a last handle close.
        // That close sets the flag again, and clearing it afterwards would lose the note.
        removalDue = false;
        // RemoveDevice changes records in place and neither adds nor erases any, so both loops
        // stay valid while it runs.
        for (auto& [name, loaded] : drivers)
            for (DeviceRecord& record : loaded.devices)
                if (record.surpriseRemoved && !record.removed && record.pdo != nullptr
                    && detail::OpenFilesOnStack(record.pdo) == 0)
                    RemoveDevice(loaded.driver, record);
    }

    NTSTATUS StartDevice(DeviceRecord& record);
    NTSTATUS RemoveDevice(PDRIVER_OBJECT driver, DeviceRecord& record);
    void CheckLeftovers(PDRIVER_OBJECT driver);
};

// Includes the interrupt whenever the function has a line, even if the arbiter left it out of the
// last START.
std::vector<uint8_t> KernelHost::ResourcesOf(HardwareFunction* function)
{
    return StartResources(function, true);
}

// Builds a single-bus CM_RESOURCE_LIST from what the function's BARs hold at this moment.
// StartDevice must therefore program the BARs first, or the driver would be told the old
// addresses.
std::vector<uint8_t> KernelHost::StartResources(HardwareFunction* function, bool withInterrupt)
{
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> descriptors;
    for (unsigned i = 0; i < function->BarCount() && i < PCI_MAX_BARS; ++i) {
        BarInfo bar = function->Bar(i);
        // Unused BARs leave no gap in the list, so a descriptor's position is not its BAR number:
        // with BARs 0 and 2 in use, BAR 2 is descriptor 1.
        if (bar.kind == BarKind::None || bar.size == 0)
            continue;
        CM_PARTIAL_RESOURCE_DESCRIPTOR d {};
        d.Type = bar.kind == BarKind::Io ? CmResourceTypePort : CmResourceTypeMemory;
        d.ShareDisposition = CmResourceShareDeviceExclusive;
        d.Flags = bar.kind == BarKind::Io
            ? CM_RESOURCE_PORT_IO
            : (bar.prefetchable ? CM_RESOURCE_MEMORY_PREFETCHABLE : CM_RESOURCE_MEMORY_READ_WRITE);
        // Port and memory ranges share one layout; on this machine a port is a port
        // in the translated list too.
        d.u.Generic.Start.QuadPart = static_cast<LONGLONG>(bar.busAddress);
        d.u.Generic.Length = static_cast<ULONG>(bar.size);
        descriptors.push_back(d);
    }
    // The interrupt comes last, after the ranges, and is left out when the caller does not want it
    // or the function has no line.
    if (InterruptLine* line = withInterrupt ? function->Line() : nullptr) {
        CM_PARTIAL_RESOURCE_DESCRIPTOR d {};
        d.Type = CmResourceTypeInterrupt;
        d.ShareDisposition = CmResourceShareShared;
        d.Flags = CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE;
        // The vector is the line; the level is the IRQL its ISR runs at, always
        // above DISPATCH_LEVEL.
        d.u.Interrupt.Vector = line->Number();
        d.u.Interrupt.Level = KERNEL_DEVICE_IRQL_BASE + line->Number() % 24;
        d.u.Interrupt.Affinity = 1;
        descriptors.push_back(d);
    }
    // CM_RESOURCE_LIST already contains room for one descriptor, so three descriptors need the
    // structure plus two more. The empty case is split off because 0 - 1 would wrap around to a
    // huge size.
    size_t size = sizeof(CM_RESOURCE_LIST)
        + (descriptors.empty() ? 0 : (descriptors.size() - 1) * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR));
    // The vector starts zeroed, so fields not set below read as zero.
    std::vector<uint8_t> bytes(size);
    auto* list = reinterpret_cast<PCM_RESOURCE_LIST>(bytes.data());
    list->Count = 1;
    list->List[0].InterfaceType = PCIBus;
    list->List[0].BusNumber = function->BusNumber();
    list->List[0].PartialResourceList.Version = 1;
    list->List[0].PartialResourceList.Revision = 1;
    list->List[0].PartialResourceList.Count = static_cast<ULONG>(descriptors.size());
    if (!descriptors.empty())
        std::memcpy(list->List[0].PartialResourceList.PartialDescriptors, descriptors.data(),
            descriptors.size() * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR));
    return bytes;
}

// Runs filter, arbitration, BAR programming and START in that order, each step using the result of
// the one before. The record must have a live PDO and not be started. A failure at any step leaves
// started false and a reason in startProblem.
NTSTATUS KernelHost::Impl::StartDevice(DeviceRecord& record)
{
    // An earlier failure must not be reported after a later attempt that succeeds.
    record.startProblem.clear();
    // The driver may change the function's requirements first; it answers with the
    // list in Information, the one it got (edited or not) or one of its own.
    // Counted as the driver's pool: a driver that hands back a list of its own frees
    // the one it got, and one that does not shows the leak at unload.
    PIO_RESOURCE_REQUIREMENTS_LIST original;
    {
        DriverScope scope(detail::TopOfStack(record.pdo)->DriverObject);
        original = BuildRequirements(record.function);
    }
    if (original == nullptr) {
        record.startProblem = "no pool for the resource requirements list";
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Stays zero if the request could not even be allocated; the choice below then falls back to
    // the original list.
    ULONG_PTR answered = 0;
    const NTSTATUS filtered = SendAndWait(
        record.pdo, IRP_MJ_PNP, IRP_MN_FILTER_RESOURCE_REQUIREMENTS,
        [original](PIO_STACK_LOCATION stack) {
            stack->Parameters.FilterResourceRequirements.IoResourceRequirementList = original;
        },
        &answered, reinterpret_cast<ULONG_PTR>(original));
    // A failed request changed nothing: the list sent stands.
    auto* requirements = NT_SUCCESS(filtered) && answered != 0
        ? reinterpret_cast<PIO_RESOURCE_REQUIREMENTS_LIST>(answered)
        : original;
    std::string why;
    std::optional<Assignment> assignment = Arbitrate(record.function, requirements, why);
    // Frees the list that was arbitrated, be it the original or the driver's replacement. The
    // assignment is used after this point, so it must not depend on the list's memory.
    ExFreePool(requirements);
    // Without a placement the BARs are left as they were and the driver sees no START. The device
    // stays in its stack, so Start can try again later.
    if (!assignment) {
        record.startProblem = "cannot place the resources of " + record.function->Describe() + ": " + why;
        std::fprintf(stderr, "KernelHost: %s; the device is not started\n", record.startProblem.c_str());
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Has to come before StartResources, which reads the addresses back from the function.
    ProgramBars(record.function, *assignment);
    std::vector<uint8_t> raw = StartResources(record.function, assignment->interrupt);
    std::vector<uint8_t> translated = raw;
    // Both lists are local buffers. They outlive the request because SendAndWait returns only
    // after completion; a driver that needs the values later has to copy them during START.
    NTSTATUS status = SendAndWait(record.pdo, IRP_MJ_PNP, IRP_MN_START_DEVICE, [&](PIO_STACK_LOCATION stack) {
        stack->Parameters.StartDevice.AllocatedResources = reinterpret_cast<PCM_RESOURCE_LIST>(raw.data());
        stack->Parameters.StartDevice.AllocatedResourcesTranslated
            = reinterpret_cast<PCM_RESOURCE_LIST>(translated.data());
    });
    record.started = NT_SUCCESS(status);
    if (!record.started)
        record.startProblem = "START failed with " + Hex(status);
    return status;
}

// Called with the lock held. The driver's answer to REMOVE is returned but does not stop the
// teardown: the PDO is deleted and the record marked removed either way.
NTSTATUS KernelHost::Impl::RemoveDevice(PDRIVER_OBJECT, DeviceRecord& record)
{
    if (record.removed)
        return STATUS_SUCCESS;
    // What is due runs first, as it would have on a machine by now.
    Pump();
    // Counted after the pump, so requests that only waited for work already due are not reported.
    size_t outstanding = detail::OutstandingIrps(record.pdo);
    if (outstanding > 0) {
        ReportFault(rule::kIrpPendingAtRemove,
            std::to_string(outstanding) + " IRP(s) still pending at IRP_MN_REMOVE_DEVICE");
    }
    NTSTATUS status = SendPnp(record.pdo, IRP_MN_REMOVE_DEVICE);
    record.removed = true;
    record.started = false;
    // Unbinding is keyed by the PDO and so precedes its deletion. The binding lasts through
    // REMOVE, during which the driver still handles its device.
    HardwareBus::Instance().UnbindDevice(record.pdo);
    IoDeleteDevice(record.pdo);
    // The memory is no longer ours to use. Public calls recognise a removed device by this null.
    record.pdo = nullptr;
    return status;
}

// Takes stock of what the driver still owns once DriverUnload has run or DriverEntry has failed.
// It must come before the driver object is deleted, since the queries go by that object. Each kind
// of leftover gets its own report.
void KernelHost::Impl::CheckLeftovers(PDRIVER_OBJECT driver)
{
    std::string name = detail::DriverName(driver);
    DriverScope scope(driver);
    size_t devices = 0;
    for (PDEVICE_OBJECT d = driver->DeviceObject; d != nullptr; d = d->NextDevice)
        ++devices;
    if (devices > 0)
        ReportFault(rule::kLeftAtUnload, std::to_string(devices) + " device object(s) left at unload");
    std::string links;
    if (size_t count = detail::LinksOfDriver(driver, &links))
        ReportFault(
            rule::kLeftAtUnload, std::to_string(count) + " symbolic link(s) left at unload: " + links);
    if (size_t count = detail::ConnectedInterrupts(driver))
        ReportFault(rule::kLeftAtUnload, std::to_string(count) + " interrupt(s) still connected at unload");
    if (size_t count = detail::CloseHandlesOfDriver(driver))
        ReportFault(rule::kLeftAtUnload, std::to_string(count) + " kernel handle(s) left open at unload");
    if (size_t count = detail::UserRequestsLeftTo(driver))
        ReportFault(
            rule::kLeftAtUnload, std::to_string(count) + " user request(s) never completed at unload");
    if (size_t count = detail::LiveSystemThreads(driver))
        ReportFault(rule::kLeftAtUnload, std::to_string(count) + " system thread(s) still running at unload");
    // Pool use is looked up by driver name, and each tag with live blocks is reported separately,
    // which points to the allocation at fault.
    for (const auto& [tag, count] : PoolUsage(name))
        ReportFault(rule::kPoolLeak,
            "pool tag '" + tag + "': " + std::to_string(count.blocks) + " block(s), "
                + std::to_string(count.bytes) + " bytes leaked at unload");
}

KernelHost::KernelHost()
    : impl_(std::make_unique<Impl>())
{
    // The hook captures this host, so it must not outlive it; the destructor takes it out as its
    // last step.
    detail::SetLastCloseHook([this](PDEVICE_OBJECT) {
        // A surprise-removed device gets its REMOVE once the last handle is gone. The
        // close may come while a host call holds the lock (pumping a wait): then that
        // call finishes the removal on its way out.
        std::unique_lock<std::mutex> hold(impl_->lock, std::try_to_lock);
        if (!hold.owns_lock()) {
            impl_->removalDue = true;
            return;
        }
        // Surprise-removed devices are dealt with first, across all drivers; then come the drivers
        // whose unload was put off.
        impl_->FinishSurpriseRemovals();
        // A driver whose unload waited for this close is unloaded now.
        std::vector<LoadedDriver> due = impl_->TakeDueUnloads();
        // DriverUnload is driver code and may wait or close handles, so it runs without the lock.
        // The due drivers are already out of the table, so no other call can find them.
        hold.unlock();
        for (const LoadedDriver& loaded : due)
            impl_->FinishUnload(loaded);
    });
}

// Unloads in two rounds: first the regular way, then by force for the drivers that answered
// STATUS_PENDING because of open handles.
KernelHost::~KernelHost()
{
    // The names are copied because Unload takes the lock itself and erases entries, which would
    // break a walk over the table.
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> hold(impl_->lock);
        for (const auto& [name, loaded] : impl_->drivers)
            names.push_back(name);
    }
    for (const std::string& name : names)
        Unload(name);
    // Handles still open when the host ends: their drivers go regardless, as the
    // machine shuts down.
    std::vector<LoadedDriver> forced;
    {
        std::lock_guard<std::mutex> hold(impl_->lock);
        // TakeForUnload leaves the entries in place, so the table is cleared after the loop,
        // before the lock is released.
        for (auto& [name, loaded] : impl_->drivers)
            forced.push_back(impl_->TakeForUnload(loaded));
        impl_->drivers.clear();
    }
    for (const LoadedDriver& loaded : forced)
        impl_->FinishUnload(loaded);
    // Comes last, so that handles closed during the unloads above still find a hook with a live
    // table behind it.
    detail::SetLastCloseHook(nullptr);
}

// Success means that DriverEntry succeeded. A device that could not be added or started does not
// fail the load; DeviceCount, IsStarted and StartProblem tell what became of the devices.
NTSTATUS KernelHost::Load(const std::string& name, const std::vector<PciMatch>& matches, std::string* error)
{
    auto fail = [&](NTSTATUS status, const std::string& why) {
        if (error != nullptr)
            *error = why;
        return status;
    };
    {
        // The lock covers only the name check. DriverEntry, AddDevice and the first START run
        // without it.
        std::lock_guard<std::mutex> hold(impl_->lock);
        if (impl_->Find(name) != nullptr)
            return fail(STATUS_OBJECT_NAME_COLLISION, "driver " + name + " is already loaded");
    }
    HMODULE module = LoadLibraryA(name.c_str());
    if (module == nullptr)
        return fail(STATUS_DLL_NOT_FOUND,
            "cannot load driver module lib" + name + ".so: " + win32::LastLoadErrorText());
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(GetProcAddress(module, "DriverEntry"));
    if (entry == nullptr) {
        FreeLibrary(module);
        return fail(STATUS_PROCEDURE_NOT_FOUND, "driver module lib" + name + ".so has no DriverEntry");
    }
    std::u16string wide = detail::Widen(name);
    std::u16string serviceKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + wide;
    PDRIVER_OBJECT driver = detail::CreateDriverObject(wide, serviceKey);
    UNICODE_STRING registryPath;
    // The string borrows serviceKey's buffer, which ends with this call. A driver that wants the
    // path after DriverEntry has to copy it.
    registryPath.Buffer = serviceKey.data();
    // UNICODE_STRING counts bytes, without a terminator. For a driver named abc the path has 52 +
    // 3 = 55 characters, so Length is 110.
    registryPath.Length = static_cast<USHORT>(serviceKey.size() * sizeof(WCHAR));
    registryPath.MaximumLength = registryPath.Length;
    NTSTATUS status;
    {
        detail::CallbackCheck check("DriverEntry", driver);
        status = entry(driver, &registryPath);
    }
    if (!NT_SUCCESS(status)) {
        // A driver whose DriverEntry fails gets no DriverUnload, as on the platform, so it must
        // have cleaned up by itself. Due work runs first, then what is left is reported before the
        // object and the module go.
        Pump();
        impl_->CheckLeftovers(driver);
        detail::DeleteDriverObject(driver);
        FreeLibrary(module);
        return fail(status, "DriverEntry of " + name + " failed with " + Hex(status));
    }
    // Devices a driver made in DriverEntry are ready once it returns.
    for (PDEVICE_OBJECT d = driver->DeviceObject; d != nullptr; d = d->NextDevice)
        d->Flags &= ~DO_DEVICE_INITIALIZING;

    LoadedDriver loaded;
    loaded.module = module;
    loaded.driver = driver;
    // A driver without AddDevice takes no part in PnP: it is listed with no devices, and the match
    // list is not consulted.
    if (driver->DriverExtension->AddDevice != nullptr) {
        for (HardwareFunction* function : HardwareBus::Instance().Functions()) {
            bool match = false;
            for (const PciMatch& m : matches) {
                // Vendor and device must both agree; the subsystem fields count only when the
                // entry sets them. Matching only raises a flag, so a function that fits two
                // entries still gets one device.
                if (m.vendor != function->VendorId() || m.device != function->DeviceId())
                    continue;
                if (m.subsystemVendor && *m.subsystemVendor != function->SubsystemVendorId())
                    continue;
                if (m.subsystem && *m.subsystem != function->SubsystemId())
                    continue;
                match = true;
            }
            if (!match)
                continue;
            DeviceRecord record;
            record.function = function;
            // The PDO belongs to the bus driver, not to the driver being loaded, which attaches
            // its own device to it in AddDevice.
            NTSTATUS created
                = IoCreateDevice(PciDriver(), 0, nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &record.pdo);
            if (!NT_SUCCESS(created))
                continue;
            detail::NodeOf(record.pdo)->function = function;
            record.pdo->Flags &= ~DO_DEVICE_INITIALIZING;
            // The PDO is tied to its function before AddDevice runs, because the driver may
            // already send requests down to it from there.
            HardwareBus::Instance().BindDevice(record.pdo, function);
            NTSTATUS added;
            {
                detail::CallbackCheck check("AddDevice", driver);
                added = driver->DriverExtension->AddDevice(driver, record.pdo);
            }
            // A device the driver declines is undone and gets no record. Indices therefore count
            // accepted devices: if the first of two matches is declined, the second becomes index
            // 0.
            if (!NT_SUCCESS(added)) {
                HardwareBus::Instance().UnbindDevice(record.pdo);
                IoDeleteDevice(record.pdo);
                continue;
            }
            // The status is dropped on purpose of the record: a device that did not start is still
            // listed, with its reason in startProblem, and Start may retry it.
            impl_->StartDevice(record);
            loaded.devices.push_back(record);
        }
    }
    // The driver enters the table only now, so lookups by name do not find it while its devices
    // are being added and started.
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->drivers[name] = loaded;
    return STATUS_SUCCESS;
}

// Returns STATUS_PENDING when open handles put the unload off; the driver then stays listed and
// IsLoaded still answers true. Otherwise the driver is gone on return.
NTSTATUS KernelHost::Unload(const std::string& name)
{
    LoadedDriver loaded;
    {
        std::lock_guard<std::mutex> hold(impl_->lock);
        LoadedDriver* found = impl_->Find(name);
        if (found == nullptr)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        // As the platform keeps it: open handles hold the driver object and its devices
        // (a PnP device's REMOVE stays vetoed); the unload goes on at the last close, or
        // here when that close came while another host call held the lock.
        detail::NodeOf(found->driver)->unloading.store(true);
        if (HandlesOpen(found->driver)) {
            found->unloadDeferred = true;
            return STATUS_PENDING;
        }
        // The copy keeps what FinishUnload needs, because found points into the entry erased on
        // the next line.
        loaded = impl_->TakeForUnload(*found);
        impl_->drivers.erase(name);
    }
    impl_->FinishUnload(loaded);
    return STATUS_SUCCESS;
}

// Expects the devices to be removed, the table entry gone and the lock released. The module is
// freed last, since everything before it may still run the driver's code.
void KernelHost::Impl::FinishUnload(const LoadedDriver& loaded)
{
    // Queued work of the driver finishes before DriverUnload tears down what it uses. The second
    // drain below catches work that DriverUnload itself set going, which must not run after the
    // module is freed.
    Drain();
    if (loaded.driver->DriverUnload != nullptr) {
        detail::CallbackCheck check("DriverUnload", loaded.driver);
        loaded.driver->DriverUnload(loaded.driver);
    }
    Drain();
    CheckLeftovers(loaded.driver);
    detail::DeleteDriverObject(loaded.driver);
    FreeLibrary(loaded.module);
}

bool KernelHost::IsStarted(const std::string& name, size_t index) const
{
    std::lock_guard<std::mutex> hold(impl_->lock);
    const LoadedDriver* loaded = impl_->Find(name);
    return loaded != nullptr && index < loaded->devices.size() && loaded->devices[index].started;
}

// An empty answer is not proof of a running device: an unknown name or index gives the same.
// IsStarted tells the two apart.
std::string KernelHost::StartProblem(const std::string& name, size_t index) const
{
    std::lock_guard<std::mutex> hold(impl_->lock);
    const LoadedDriver* loaded = impl_->Find(name);
    if (loaded == nullptr || index >= loaded->devices.size())
        return {};
    return loaded->devices[index].startProblem;
}

bool KernelHost::IsLoaded(const std::string& name) const
{
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->Find(name) != nullptr;
}

// The pointer is good only until the driver is unloaded; the lock is no longer held when the
// caller uses it.
PDRIVER_OBJECT KernelHost::Driver(const std::string& name) const
{
    std::lock_guard<std::mutex> hold(impl_->lock);
    const LoadedDriver* loaded = impl_->Find(name);
    return loaded == nullptr ? nullptr : loaded->driver;
}

// Removed devices still count, so the indices below this number keep their meaning.
size_t KernelHost::DeviceCount(const std::string& name) const
{
    std::lock_guard<std::mutex> hold(impl_->lock);
    const LoadedDriver* loaded = impl_->Find(name);
    return loaded == nullptr ? 0 : loaded->devices.size();
}

// Gives the top of the stack, not the PDO, so that requests sent to it pass through the driver.
// Null once the device has been removed.
PDEVICE_OBJECT KernelHost::Device(const std::string& name, size_t index) const
{
    std::lock_guard<std::mutex> hold(impl_->lock);
    const LoadedDriver* loaded = impl_->Find(name);
    if (loaded == nullptr || index >= loaded->devices.size() || loaded->devices[index].pdo == nullptr)
        return nullptr;
    return detail::TopOfStack(loaded->devices[index].pdo);
}

// Still answers after the device was removed, since the record keeps its function.
HardwareFunction* KernelHost::Function(const std::string& name, size_t index) const
{
    std::lock_guard<std::mutex> hold(impl_->lock);
    const LoadedDriver* loaded = impl_->Find(name);
    if (loaded == nullptr || index >= loaded->devices.size())
        return nullptr;
    return loaded->devices[index].function;
}

// Asks before it stops: a refused query is followed by CANCEL_STOP, which tells the drivers that
// had already agreed to carry on, and the device stays started.
NTSTATUS KernelHost::Stop(const std::string& name, size_t index)
{
    Impl::Hold hold(*impl_);
    DeviceRecord* record = impl_->Record(name, index);
    if (record == nullptr || record->pdo == nullptr || !record->started)
        return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS status = SendPnp(record->pdo, IRP_MN_QUERY_STOP_DEVICE);
    if (!NT_SUCCESS(status)) {
        SendPnp(record->pdo, IRP_MN_CANCEL_STOP_DEVICE);
        return status;
    }
    status = SendPnp(record->pdo, IRP_MN_STOP_DEVICE);
    // Cleared even when STOP reports a failure; the next step for the device is then Start.
    record->started = false;
    return status;
}

// Goes through the whole of StartDevice again, so after a Stop the device may come back with other
// resources than before.
NTSTATUS KernelHost::Start(const std::string& name, size_t index)
{
    Impl::Hold hold(*impl_);
    DeviceRecord* record = impl_->Record(name, index);
    if (record == nullptr || record->pdo == nullptr || record->started)
        return STATUS_INVALID_DEVICE_STATE;
    return impl_->StartDevice(*record);
}

// The orderly removal, which can fail in two ways without changing the device's state: open
// handles give STATUS_DEVICE_BUSY before anything is sent, and a refused query is withdrawn with
// CANCEL_REMOVE.
NTSTATUS KernelHost::Remove(const std::string& name, size_t index)
{
    Impl::Hold hold(*impl_);
    DeviceRecord* record = impl_->Record(name, index);
    if (record == nullptr || record->pdo == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    if (detail::OpenFilesOnStack(record->pdo) > 0)
        return STATUS_DEVICE_BUSY;
    NTSTATUS status = SendPnp(record->pdo, IRP_MN_QUERY_REMOVE_DEVICE);
    if (!NT_SUCCESS(status)) {
        SendPnp(record->pdo, IRP_MN_CANCEL_REMOVE_DEVICE);
        return status;
    }
    return impl_->RemoveDevice(impl_->Find(name)->driver, *record);
}

// The device is gone without asking, so neither open handles nor the driver's answer prevent it.
// With handles open, only the final REMOVE waits for the last close.
NTSTATUS KernelHost::SurpriseRemove(const std::string& name, size_t index)
{
    Impl::Hold hold(*impl_);
    DeviceRecord* record = impl_->Record(name, index);
    if (record == nullptr || record->pdo == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    // Marked before the request goes out: if the last handle closes while it runs, the removal
    // pass at the end of this call must recognise the device. Should the direct removal below come
    // first, that pass skips the record.
    record->surpriseRemoved = true;
    NTSTATUS status = SendPnp(record->pdo, IRP_MN_SURPRISE_REMOVAL);
    record->started = false;
    if (detail::OpenFilesOnStack(record->pdo) == 0)
        impl_->RemoveDevice(impl_->Find(name)->driver, *record);
    // This is the answer to SURPRISE_REMOVAL; the status of a REMOVE sent above is not returned.
    return status;
}

// Needs a device that has not been removed, but not a started one.
NTSTATUS KernelHost::SetPower(const std::string& name, size_t index, DEVICE_POWER_STATE state)
{
    Impl::Hold hold(*impl_);
    DeviceRecord* record = impl_->Record(name, index);
    if (record == nullptr || record->pdo == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    return SendAndWait(record->pdo, IRP_MJ_POWER, IRP_MN_SET_POWER, [state](PIO_STACK_LOCATION stack) {
        stack->Parameters.Power.Type = DevicePowerState;
        stack->Parameters.Power.State.DeviceState = state;
    });
}

NTSTATUS KernelHost::SetSystemPower(SYSTEM_POWER_STATE state)
{
    // Both limits are excluded, which leaves the states from working to shutdown.
    if (state <= PowerSystemUnspecified || state >= PowerSystemMaximum)
        return STATUS_INVALID_PARAMETER;
    Impl::Hold hold(*impl_);
    NTSTATUS result = STATUS_SUCCESS;
    for (auto& [name, loaded] : impl_->drivers) {
        for (DeviceRecord& record : loaded.devices) {
            if (record.pdo == nullptr || record.removed)
                continue;
            const NTSTATUS status
                = SendAndWait(record.pdo, IRP_MJ_POWER, IRP_MN_SET_POWER, [state](PIO_STACK_LOCATION stack) {
                      stack->Parameters.Power.Type = SystemPowerState;
                      stack->Parameters.Power.State.SystemState = state;
                      stack->Parameters.Power.ShutdownType
                          = state == PowerSystemShutdown ? PowerActionShutdown : PowerActionNone;
                  });
            // A failing device does not end the round. The first failure is what the caller gets:
            // success, failure A, failure B returns A, and the third device has still received its
            // request.
            if (!NT_SUCCESS(status) && NT_SUCCESS(result))
                result = status;
        }
    }
    return result;
}

} // namespace kernel
