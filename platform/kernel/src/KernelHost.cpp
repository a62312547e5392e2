// The driver loader and the layer's PCI bus driver, which owns the physical device
// object of every simulated function and answers configuration and power requests
// from the hardware.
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
#include "Threads.h"

namespace kernel {
namespace {

using detail::DriverScope;

// ---------------------------------------------------------------- the PCI bus driver
HardwareFunction* FunctionOf(PDEVICE_OBJECT pdo) { return detail::NodeOf(pdo)->function; }

NTSTATUS PciPnp(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    HardwareFunction* function = FunctionOf(device);
    NTSTATUS status = irp->IoStatus.Status;
    switch (stack->MinorFunction) {
    case IRP_MN_FILTER_RESOURCE_REQUIREMENTS:
        // The bus has nothing to trim: the list in Information goes back as it came.
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_READ_CONFIG:
    case IRP_MN_WRITE_CONFIG: {
        auto& config = stack->Parameters.ReadWriteConfig;
        if (config.WhichSpace != PCI_WHICHSPACE_CONFIG || config.Buffer == nullptr ||
            static_cast<uint64_t>(config.Offset) + config.Length > PCI_CFG_SIZE) {
            status = STATUS_INVALID_PARAMETER;
            irp->IoStatus.Information = 0;
            break;
        }
        auto* bytes = static_cast<uint8_t*>(config.Buffer);
        for (ULONG i = 0; i < config.Length; ++i) {
            uint32_t value = bytes[i];
            if (stack->MinorFunction == IRP_MN_READ_CONFIG) {
                function->ReadConfig(config.Offset + i, 1, value);
                bytes[i] = static_cast<uint8_t>(value);
            } else {
                function->WriteConfig(config.Offset + i, 1, value);
            }
        }
        status = STATUS_SUCCESS;
        irp->IoStatus.Information = config.Length;
        break;
    }
    default:
        break;  // the bus answers what it does not know with the status it got
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS PciPower(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState)
        FunctionOf(device)->SetPowerState(static_cast<int>(stack->Parameters.Power.State.DeviceState) - 1);
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS PciOther(PDEVICE_OBJECT, PIRP irp)
{
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

PDRIVER_OBJECT PciDriver()
{
    static PDRIVER_OBJECT driver = [] {
        PDRIVER_OBJECT d = detail::CreateDriverObject(u"pci", u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\pci");
        for (PDRIVER_DISPATCH& dispatch : d->MajorFunction)
            dispatch = PciOther;
        d->MajorFunction[IRP_MJ_PNP] = PciPnp;
        d->MajorFunction[IRP_MJ_POWER] = PciPower;
        return d;
    }();
    return driver;
}

// ---------------------------------------------------------------- requests the host sends
NTSTATUS SendAndWait(PDEVICE_OBJECT pdo, UCHAR major, UCHAR minor, const std::function<void(PIO_STACK_LOCATION)>& fill,
                     ULONG_PTR* information = nullptr, ULONG_PTR initialInformation = 0)
{
    PDEVICE_OBJECT top = detail::TopOfStack(pdo);
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK status{};
    irp->IoStatus.Status = major == IRP_MJ_PNP ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
    irp->IoStatus.Information = initialInformation;
    irp->UserIosb = &status;
    irp->UserEvent = &event;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->MinorFunction = minor;
    if (fill)
        fill(next);
    detail::SetIrpKind(irp, detail::IrpKind::Threaded, nullptr);
    if (IoCallDriver(top, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    if (information != nullptr)
        *information = status.Information;
    return status.Status;
}

NTSTATUS SendPnp(PDEVICE_OBJECT pdo, UCHAR minor) { return SendAndWait(pdo, IRP_MJ_PNP, minor, nullptr); }

// ---------------------------------------------------------------- resource requirements
constexpr ULONG kRequirementsTag = 0x52706E50;  // "PnpR"
constexpr ULONG kMostRequirementBytes = 0x10000;

size_t ResourceListBytes(ULONG count)
{
    return offsetof(IO_RESOURCE_LIST, Descriptors) + size_t{count} * sizeof(IO_RESOURCE_DESCRIPTOR);
}

// What the function asks for, as the PnP manager hands it to the FILTER request: one
// alternative list, per BAR its range (anywhere in its kind of space, aligned to its
// size), then its line. From pool: the driver may free it and hand back another.
PIO_RESOURCE_REQUIREMENTS_LIST BuildRequirements(HardwareFunction* function)
{
    std::vector<IO_RESOURCE_DESCRIPTOR> descriptors;
    for (unsigned i = 0; i < function->BarCount() && i < PCI_MAX_BARS; ++i) {
        const BarInfo bar = function->Bar(i);
        if (bar.kind == BarKind::None || bar.size == 0)
            continue;
        IO_RESOURCE_DESCRIPTOR d{};
        d.ShareDisposition = CmResourceShareDeviceExclusive;
        d.u.Memory.Length = static_cast<ULONG>(bar.size);
        d.u.Memory.Alignment = static_cast<ULONG>(bar.size);
        d.u.Memory.MinimumAddress.QuadPart = 0;
        if (bar.kind == BarKind::Io) {
            d.Type = CmResourceTypePort;
            d.Flags = CM_RESOURCE_PORT_IO;
            d.u.Port.MaximumAddress.QuadPart = static_cast<LONGLONG>(PCI_PORT_WINDOW.limit);
        } else {
            d.Type = CmResourceTypeMemory;
            d.Flags = bar.prefetchable ? CM_RESOURCE_MEMORY_PREFETCHABLE : CM_RESOURCE_MEMORY_READ_WRITE;
            d.u.Memory.MaximumAddress.QuadPart = static_cast<LONGLONG>(
                bar.kind == BarKind::Memory64 ? PCI_MEMORY_WINDOW_64.limit : PCI_MEMORY_WINDOW_32.limit);
        }
        descriptors.push_back(d);
    }
    if (InterruptLine* line = function->Line()) {
        IO_RESOURCE_DESCRIPTOR d{};
        d.Type = CmResourceTypeInterrupt;
        d.ShareDisposition = CmResourceShareShared;
        d.Flags = CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE;
        d.u.Interrupt.MinimumVector = line->Number();
        d.u.Interrupt.MaximumVector = line->Number();
        descriptors.push_back(d);
    }
    const size_t bytes = std::max(sizeof(IO_RESOURCE_REQUIREMENTS_LIST),
                                  offsetof(IO_RESOURCE_REQUIREMENTS_LIST, List) + ResourceListBytes(static_cast<ULONG>(descriptors.size())));
    auto* list = static_cast<PIO_RESOURCE_REQUIREMENTS_LIST>(ExAllocatePoolWithTag(PagedPool, bytes, kRequirementsTag));
    if (list == nullptr)
        return nullptr;
    std::memset(list, 0, bytes);
    list->ListSize = static_cast<ULONG>(bytes);
    list->InterfaceType = PCIBus;
    list->BusNumber = function->BusNumber();
    list->SlotNumber = (function->DeviceNumber() & 0x1F) | ((function->FunctionNumber() & 0x7) << 5);
    list->AlternativeLists = 1;
    list->List[0].Version = 1;
    list->List[0].Revision = 1;
    list->List[0].Count = static_cast<ULONG>(descriptors.size());
    if (!descriptors.empty())
        std::memcpy(list->List[0].Descriptors, descriptors.data(), descriptors.size() * sizeof(IO_RESOURCE_DESCRIPTOR));
    return list;
}

struct BusRange {
    std::uint64_t begin;
    std::uint64_t end;  // one past
};

// What is decoded already: memory and port space apart.
struct BusSpaces {
    std::vector<BusRange> memory;
    std::vector<BusRange> ports;
};

struct Placement {
    unsigned bar;
    std::uint64_t address;
};

// What the arbiter chose from one alternative list.
struct Assignment {
    std::vector<Placement> bars;
    bool interrupt = false;
};

std::string HexText(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Lowest address in [low, high] aligned to `alignment` (a power of two) where `span`
// bytes touch nothing in `taken`.
std::optional<std::uint64_t> LowestFree(const std::vector<BusRange>& taken, std::uint64_t span, std::uint64_t alignment,
                                        std::uint64_t low, std::uint64_t high)
{
    if (low > high || span == 0 || span - 1 > high - low)
        return std::nullopt;
    auto alignUp = [&](std::uint64_t at) -> std::optional<std::uint64_t> {
        const std::uint64_t aligned = (at + alignment - 1) & ~(alignment - 1);
        if (aligned < at)
            return std::nullopt;
        return aligned;
    };
    std::optional<std::uint64_t> at = alignUp(low);
    while (at && *at <= high - (span - 1)) {
        bool moved = false;
        for (const BusRange& r : taken) {
            if (*at < r.end && r.begin < *at + span) {
                at = alignUp(r.end);
                moved = true;
                break;
            }
        }
        if (!moved)
            return at;
    }
    return std::nullopt;
}

// Places one BAR by one descriptor, or says why it cannot.
std::optional<std::uint64_t> PlaceBar(const BarInfo& bar, const IO_RESOURCE_DESCRIPTOR& d, std::vector<BusRange>& taken,
                                      std::string& why)
{
    const bool io = bar.kind == BarKind::Io;
    if (d.Type != (io ? CmResourceTypePort : CmResourceTypeMemory)) {
        why = std::string("a BAR of ") + (io ? "port" : "memory") + " space given a descriptor of type " +
              std::to_string(d.Type);
        return std::nullopt;
    }
    const std::uint64_t alignment = d.u.Memory.Alignment;
    if (d.u.Memory.Length == 0 || (alignment & (alignment - 1)) != 0) {
        why = "length " + HexText(d.u.Memory.Length) + " alignment " + HexText(alignment) + " is not a usable range";
        return std::nullopt;
    }
    // The decoder takes its whole size at a multiple of it, whatever the list says.
    const std::uint64_t span = std::max<std::uint64_t>(d.u.Memory.Length, bar.size);
    const std::uint64_t align = std::max<std::uint64_t>(alignment, bar.size);
    const auto minimum = static_cast<std::uint64_t>(d.u.Memory.MinimumAddress.QuadPart);
    const auto maximum = static_cast<std::uint64_t>(d.u.Memory.MaximumAddress.QuadPart);
    std::vector<BusWindow> windows;
    if (io)
        windows = {PCI_PORT_WINDOW};
    else if (bar.kind == BarKind::Memory64)
        windows = {PCI_MEMORY_WINDOW_32, PCI_MEMORY_WINDOW_64};
    else
        windows = {PCI_MEMORY_WINDOW_32};
    for (const BusWindow& window : windows) {
        const std::uint64_t low = std::max(minimum, window.base);
        const std::uint64_t high = std::min(maximum, window.limit);
        if (auto at = LowestFree(taken, span, align, low, high)) {
            taken.push_back({*at, *at + span});
            return at;
        }
    }
    why = HexText(span) + " bytes aligned to " + HexText(align) + " in [" + HexText(minimum) + ", " + HexText(maximum) +
          "]: no free range there";
    return std::nullopt;
}

// Fits one alternative list to the function: its memory and port descriptors, in
// order, to the function's BARs in order (a descriptor marked IO_RESOURCE_ALTERNATIVE
// is another choice for the one before), its interrupt descriptor to the line.
std::optional<Assignment> FitList(HardwareFunction* function, const IO_RESOURCE_LIST& list, BusSpaces taken,
                                  std::string& why)
{
    std::vector<std::vector<const IO_RESOURCE_DESCRIPTOR*>> groups;
    for (ULONG i = 0; i < list.Count; ++i) {
        const IO_RESOURCE_DESCRIPTOR& d = list.Descriptors[i];
        if ((d.Option & IO_RESOURCE_ALTERNATIVE) && !groups.empty())
            groups.back().push_back(&d);
        else
            groups.push_back({&d});
    }
    std::vector<unsigned> bars;
    for (unsigned i = 0; i < function->BarCount() && i < PCI_MAX_BARS; ++i) {
        const BarInfo bar = function->Bar(i);
        if (bar.kind != BarKind::None && bar.size != 0)
            bars.push_back(i);
    }
    Assignment assignment;
    size_t nextBar = 0;
    for (const auto& group : groups) {
        const UCHAR type = group.front()->Type;
        if (type == CmResourceTypeInterrupt) {
            InterruptLine* line = function->Line();
            bool fits = false;
            for (const IO_RESOURCE_DESCRIPTOR* d : group)
                fits = fits || (d->Type == CmResourceTypeInterrupt && line != nullptr &&
                                d->u.Interrupt.MinimumVector <= line->Number() &&
                                line->Number() <= d->u.Interrupt.MaximumVector);
            if (!fits) {
                why = line == nullptr ? "an interrupt asked of a function without a line"
                                      : "no interrupt descriptor takes line " + std::to_string(line->Number());
                return std::nullopt;
            }
            assignment.interrupt = true;
            continue;
        }
        if (type != CmResourceTypeMemory && type != CmResourceTypePort)
            continue;  // nothing this bus arbitrates
        if (nextBar == bars.size()) {
            why = "more ranges than the function has BARs";
            return std::nullopt;
        }
        const unsigned index = bars[nextBar++];
        const BarInfo bar = function->Bar(index);
        std::vector<BusRange>& space = bar.kind == BarKind::Io ? taken.ports : taken.memory;
        std::optional<std::uint64_t> at;
        std::string reason;
        for (const IO_RESOURCE_DESCRIPTOR* d : group)
            if ((at = PlaceBar(bar, *d, space, reason)))
                break;
        if (!at) {
            why = "BAR " + std::to_string(index) + ": " + reason;
            return std::nullopt;
        }
        assignment.bars.push_back({index, *at});
    }
    if (nextBar != bars.size()) {
        why = "BAR " + std::to_string(bars[nextBar]) + " has no range in the list";
        return std::nullopt;
    }
    return assignment;
}

// The first alternative list the function fits, or why none does. The list came back
// from a driver: its lengths are checked before anything in it is read.
std::optional<Assignment> Arbitrate(HardwareFunction* function, const IO_RESOURCE_REQUIREMENTS_LIST* list,
                                    std::string& why)
{
    const size_t header = offsetof(IO_RESOURCE_REQUIREMENTS_LIST, List);
    if (list->ListSize < header || list->ListSize > kMostRequirementBytes) {
        why = "the requirements list's size " + std::to_string(list->ListSize) + " is not a list's";
        return std::nullopt;
    }
    // Every other function's BARs stay where they decode, in their own space.
    BusSpaces others;
    for (HardwareFunction* other : HardwareBus::Instance().Functions()) {
        if (other == function)
            continue;
        for (unsigned i = 0; i < other->BarCount() && i < PCI_MAX_BARS; ++i) {
            const BarInfo bar = other->Bar(i);
            if (bar.kind != BarKind::None && bar.size != 0)
                (bar.kind == BarKind::Io ? others.ports : others.memory)
                    .push_back({bar.busAddress, bar.busAddress + bar.size});
        }
    }
    // The whole list is checked first: a malformed one is refused even when an early
    // alternative would fit.
    std::vector<const IO_RESOURCE_LIST*> alternatives;
    size_t at = header;
    for (ULONG n = 0; n < list->AlternativeLists; ++n) {
        if (list->ListSize - at < offsetof(IO_RESOURCE_LIST, Descriptors)) {
            why = "alternative list " + std::to_string(n) + " runs past the list's size";
            return std::nullopt;
        }
        const auto* alternative = reinterpret_cast<const IO_RESOURCE_LIST*>(reinterpret_cast<const uint8_t*>(list) + at);
        if (alternative->Count > (list->ListSize - at) / sizeof(IO_RESOURCE_DESCRIPTOR) ||
            ResourceListBytes(alternative->Count) > list->ListSize - at) {
            why = "alternative list " + std::to_string(n) + " runs past the list's size";
            return std::nullopt;
        }
        alternatives.push_back(alternative);
        at += ResourceListBytes(alternative->Count);
    }
    std::string reasons;
    for (size_t n = 0; n < alternatives.size(); ++n) {
        std::string reason;
        if (auto assignment = FitList(function, *alternatives[n], others, reason))
            return assignment;
        reasons += (reasons.empty() ? "" : "; ") + ("list " + std::to_string(n) + ": " + reason);
    }
    why = list->AlternativeLists == 0 ? "the requirements list has no alternative list" : reasons;
    return std::nullopt;
}

// Moves the function's BARs where the arbiter placed them.
void ProgramBars(HardwareFunction* function, const Assignment& assignment)
{
    for (const Placement& p : assignment.bars) {
        const BarInfo bar = function->Bar(p.bar);
        function->WriteConfig(PCI_CFG_BAR0 + 4 * p.bar, 4, static_cast<std::uint32_t>(p.address));
        if (bar.kind == BarKind::Memory64)
            function->WriteConfig(PCI_CFG_BAR0 + 4 * (p.bar + 1), 4, static_cast<std::uint32_t>(p.address >> 32));
    }
}

struct DeviceRecord {
    HardwareFunction* function = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
    std::string startProblem;  // why the last START was not sent, if it was not
    bool started = false;
    bool removed = false;
    bool surpriseRemoved = false;
};

struct LoadedDriver {
    HMODULE module = nullptr;
    PDRIVER_OBJECT driver = nullptr;
    std::vector<DeviceRecord> devices;
};

std::string Hex(NTSTATUS status)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

}  // namespace

struct KernelHost::Impl {
    mutable std::mutex lock;
    // Held by a host call: on release, removals that fell due meanwhile are done.
    struct Hold {
        Impl& impl;
        std::lock_guard<std::mutex> guard;
        explicit Hold(Impl& i) : impl(i), guard(i.lock) {}
        ~Hold()
        {
            if (impl.removalDue)
                impl.FinishSurpriseRemovals();
        }
    };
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
    DeviceRecord* Record(const std::string& name, size_t index)
    {
        LoadedDriver* loaded = Find(name);
        if (loaded == nullptr || index >= loaded->devices.size())
            return nullptr;
        return &loaded->devices[index];
    }

    bool removalDue = false;

    void FinishSurpriseRemovals()
    {
        removalDue = false;
        for (auto& [name, loaded] : drivers)
            for (DeviceRecord& record : loaded.devices)
                if (record.surpriseRemoved && !record.removed && record.pdo != nullptr &&
                    detail::OpenFilesOnStack(record.pdo) == 0)
                    RemoveDevice(loaded.driver, record);
    }

    NTSTATUS StartDevice(DeviceRecord& record);
    NTSTATUS RemoveDevice(PDRIVER_OBJECT driver, DeviceRecord& record);
    void CheckLeftovers(PDRIVER_OBJECT driver);
};

std::vector<uint8_t> KernelHost::ResourcesOf(HardwareFunction* function)
{
    return StartResources(function, true);
}

std::vector<uint8_t> KernelHost::StartResources(HardwareFunction* function, bool withInterrupt)
{
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> descriptors;
    for (unsigned i = 0; i < function->BarCount() && i < PCI_MAX_BARS; ++i) {
        BarInfo bar = function->Bar(i);
        if (bar.kind == BarKind::None || bar.size == 0)
            continue;
        CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
        d.Type = bar.kind == BarKind::Io ? CmResourceTypePort : CmResourceTypeMemory;
        d.ShareDisposition = CmResourceShareDeviceExclusive;
        d.Flags = bar.kind == BarKind::Io ? CM_RESOURCE_PORT_IO
                                          : (bar.prefetchable ? CM_RESOURCE_MEMORY_PREFETCHABLE : CM_RESOURCE_MEMORY_READ_WRITE);
        // Port and memory ranges share one layout; on this machine a port is a port
        // in the translated list too.
        d.u.Generic.Start.QuadPart = static_cast<LONGLONG>(bar.busAddress);
        d.u.Generic.Length = static_cast<ULONG>(bar.size);
        descriptors.push_back(d);
    }
    if (InterruptLine* line = withInterrupt ? function->Line() : nullptr) {
        CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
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
    size_t size = sizeof(CM_RESOURCE_LIST) +
                  (descriptors.empty() ? 0 : (descriptors.size() - 1) * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR));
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

NTSTATUS KernelHost::Impl::StartDevice(DeviceRecord& record)
{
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
    ULONG_PTR answered = 0;
    const NTSTATUS filtered = SendAndWait(
        record.pdo, IRP_MJ_PNP, IRP_MN_FILTER_RESOURCE_REQUIREMENTS,
        [original](PIO_STACK_LOCATION stack) { stack->Parameters.FilterResourceRequirements.IoResourceRequirementList = original; },
        &answered, reinterpret_cast<ULONG_PTR>(original));
    // A failed request changed nothing: the list sent stands.
    auto* requirements = NT_SUCCESS(filtered) && answered != 0
                             ? reinterpret_cast<PIO_RESOURCE_REQUIREMENTS_LIST>(answered)
                             : original;
    std::string why;
    std::optional<Assignment> assignment = Arbitrate(record.function, requirements, why);
    ExFreePool(requirements);
    if (!assignment) {
        record.startProblem = "cannot place the resources of " + record.function->Describe() + ": " + why;
        std::fprintf(stderr, "KernelHost: %s; the device is not started\n", record.startProblem.c_str());
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ProgramBars(record.function, *assignment);
    std::vector<uint8_t> raw = StartResources(record.function, assignment->interrupt);
    std::vector<uint8_t> translated = raw;
    NTSTATUS status = SendAndWait(record.pdo, IRP_MJ_PNP, IRP_MN_START_DEVICE, [&](PIO_STACK_LOCATION stack) {
        stack->Parameters.StartDevice.AllocatedResources = reinterpret_cast<PCM_RESOURCE_LIST>(raw.data());
        stack->Parameters.StartDevice.AllocatedResourcesTranslated = reinterpret_cast<PCM_RESOURCE_LIST>(translated.data());
    });
    record.started = NT_SUCCESS(status);
    if (!record.started)
        record.startProblem = "START failed with " + Hex(status);
    return status;
}

NTSTATUS KernelHost::Impl::RemoveDevice(PDRIVER_OBJECT, DeviceRecord& record)
{
    if (record.removed)
        return STATUS_SUCCESS;
    // What is due runs first, as it would have on a machine by now.
    Pump();
    size_t outstanding = detail::OutstandingIrps(record.pdo);
    if (outstanding > 0) {
        ReportFault(rule::kIrpPendingAtRemove, std::to_string(outstanding) + " IRP(s) still pending at IRP_MN_REMOVE_DEVICE");
    }
    NTSTATUS status = SendPnp(record.pdo, IRP_MN_REMOVE_DEVICE);
    record.removed = true;
    record.started = false;
    HardwareBus::Instance().UnbindDevice(record.pdo);
    IoDeleteDevice(record.pdo);
    record.pdo = nullptr;
    return status;
}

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
        ReportFault(rule::kLeftAtUnload, std::to_string(count) + " symbolic link(s) left at unload: " + links);
    if (size_t count = detail::ConnectedInterrupts(driver))
        ReportFault(rule::kLeftAtUnload, std::to_string(count) + " interrupt(s) still connected at unload");
    if (size_t count = detail::CloseHandlesOfDriver(driver))
        ReportFault(rule::kLeftAtUnload, std::to_string(count) + " kernel handle(s) left open at unload");
    if (size_t count = detail::LiveSystemThreads(driver))
        ReportFault(rule::kLeftAtUnload, std::to_string(count) + " system thread(s) still running at unload");
    for (const auto& [tag, count] : PoolUsage(name))
        ReportFault(rule::kPoolLeak, "pool tag '" + tag + "': " + std::to_string(count.blocks) + " block(s), " +
                                         std::to_string(count.bytes) + " bytes leaked at unload");
}

KernelHost::KernelHost() : impl_(std::make_unique<Impl>())
{
    detail::SetLastCloseHook([this](PDEVICE_OBJECT) {
        // A surprise-removed device gets its REMOVE once the last handle is gone. The
        // close may come while a host call holds the lock (pumping a wait): then that
        // call finishes the removal on its way out.
        std::unique_lock<std::mutex> hold(impl_->lock, std::try_to_lock);
        if (!hold.owns_lock()) {
            impl_->removalDue = true;
            return;
        }
        impl_->FinishSurpriseRemovals();
    });
}

KernelHost::~KernelHost()
{
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> hold(impl_->lock);
        for (const auto& [name, loaded] : impl_->drivers)
            names.push_back(name);
    }
    for (const std::string& name : names)
        Unload(name);
    detail::SetLastCloseHook(nullptr);
}

NTSTATUS KernelHost::Load(const std::string& name, const std::vector<PciMatch>& matches, std::string* error)
{
    auto fail = [&](NTSTATUS status, const std::string& why) {
        if (error != nullptr)
            *error = why;
        return status;
    };
    {
        std::lock_guard<std::mutex> hold(impl_->lock);
        if (impl_->Find(name) != nullptr)
            return fail(STATUS_OBJECT_NAME_COLLISION, "driver " + name + " is already loaded");
    }
    HMODULE module = LoadLibraryA(name.c_str());
    if (module == nullptr)
        return fail(STATUS_DLL_NOT_FOUND, "cannot load driver module lib" + name + ".so: " + win32::LastLoadErrorText());
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(GetProcAddress(module, "DriverEntry"));
    if (entry == nullptr) {
        FreeLibrary(module);
        return fail(STATUS_PROCEDURE_NOT_FOUND, "driver module lib" + name + ".so has no DriverEntry");
    }
    std::u16string wide = detail::Widen(name);
    std::u16string serviceKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + wide;
    PDRIVER_OBJECT driver = detail::CreateDriverObject(wide, serviceKey);
    UNICODE_STRING registryPath;
    registryPath.Buffer = serviceKey.data();
    registryPath.Length = static_cast<USHORT>(serviceKey.size() * sizeof(WCHAR));
    registryPath.MaximumLength = registryPath.Length;
    NTSTATUS status;
    {
        detail::CallbackCheck check("DriverEntry", driver);
        status = entry(driver, &registryPath);
    }
    if (!NT_SUCCESS(status)) {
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
    if (driver->DriverExtension->AddDevice != nullptr) {
        for (HardwareFunction* function : HardwareBus::Instance().Functions()) {
            bool match = false;
            for (const PciMatch& m : matches) {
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
            NTSTATUS created = IoCreateDevice(PciDriver(), 0, nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &record.pdo);
            if (!NT_SUCCESS(created))
                continue;
            detail::NodeOf(record.pdo)->function = function;
            record.pdo->Flags &= ~DO_DEVICE_INITIALIZING;
            HardwareBus::Instance().BindDevice(record.pdo, function);
            NTSTATUS added;
            {
                detail::CallbackCheck check("AddDevice", driver);
                added = driver->DriverExtension->AddDevice(driver, record.pdo);
            }
            if (!NT_SUCCESS(added)) {
                HardwareBus::Instance().UnbindDevice(record.pdo);
                IoDeleteDevice(record.pdo);
                continue;
            }
            impl_->StartDevice(record);
            loaded.devices.push_back(record);
        }
    }
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->drivers[name] = loaded;
    return STATUS_SUCCESS;
}

NTSTATUS KernelHost::Unload(const std::string& name)
{
    LoadedDriver loaded;
    {
        std::lock_guard<std::mutex> hold(impl_->lock);
        LoadedDriver* found = impl_->Find(name);
        if (found == nullptr)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        for (DeviceRecord& record : found->devices) {
            if (!record.removed) {
                SendPnp(record.pdo, IRP_MN_QUERY_REMOVE_DEVICE);
                impl_->RemoveDevice(found->driver, record);
            }
        }
        loaded = *found;
        impl_->drivers.erase(name);
    }
    Drain();
    if (loaded.driver->DriverUnload != nullptr) {
        detail::CallbackCheck check("DriverUnload", loaded.driver);
        loaded.driver->DriverUnload(loaded.driver);
    }
    Drain();
    impl_->CheckLeftovers(loaded.driver);
    detail::DeleteDriverObject(loaded.driver);
    FreeLibrary(loaded.module);
    return STATUS_SUCCESS;
}

bool KernelHost::IsStarted(const std::string& name, size_t index) const
{
    std::lock_guard<std::mutex> hold(impl_->lock);
    const LoadedDriver* loaded = impl_->Find(name);
    return loaded != nullptr && index < loaded->devices.size() && loaded->devices[index].started;
}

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

PDRIVER_OBJECT KernelHost::Driver(const std::string& name) const
{
    std::lock_guard<std::mutex> hold(impl_->lock);
    const LoadedDriver* loaded = impl_->Find(name);
    return loaded == nullptr ? nullptr : loaded->driver;
}

size_t KernelHost::DeviceCount(const std::string& name) const
{
    std::lock_guard<std::mutex> hold(impl_->lock);
    const LoadedDriver* loaded = impl_->Find(name);
    return loaded == nullptr ? 0 : loaded->devices.size();
}

PDEVICE_OBJECT KernelHost::Device(const std::string& name, size_t index) const
{
    std::lock_guard<std::mutex> hold(impl_->lock);
    const LoadedDriver* loaded = impl_->Find(name);
    if (loaded == nullptr || index >= loaded->devices.size() || loaded->devices[index].pdo == nullptr)
        return nullptr;
    return detail::TopOfStack(loaded->devices[index].pdo);
}

HardwareFunction* KernelHost::Function(const std::string& name, size_t index) const
{
    std::lock_guard<std::mutex> hold(impl_->lock);
    const LoadedDriver* loaded = impl_->Find(name);
    if (loaded == nullptr || index >= loaded->devices.size())
        return nullptr;
    return loaded->devices[index].function;
}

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
    record->started = false;
    return status;
}

NTSTATUS KernelHost::Start(const std::string& name, size_t index)
{
    Impl::Hold hold(*impl_);
    DeviceRecord* record = impl_->Record(name, index);
    if (record == nullptr || record->pdo == nullptr || record->started)
        return STATUS_INVALID_DEVICE_STATE;
    return impl_->StartDevice(*record);
}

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

NTSTATUS KernelHost::SurpriseRemove(const std::string& name, size_t index)
{
    Impl::Hold hold(*impl_);
    DeviceRecord* record = impl_->Record(name, index);
    if (record == nullptr || record->pdo == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    record->surpriseRemoved = true;
    NTSTATUS status = SendPnp(record->pdo, IRP_MN_SURPRISE_REMOVAL);
    record->started = false;
    if (detail::OpenFilesOnStack(record->pdo) == 0)
        impl_->RemoveDevice(impl_->Find(name)->driver, *record);
    return status;
}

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

}  // namespace kernel
