// A PnP driver of the generic test board that filters its resource requirements the
// ways drivers do, then reports what START gave it. Built once per way: each module's
// way is a row of the traits table below, chosen by the module's name.
// Printed: "req <type> <length> <alignment> <minimum> <maximum>" for each descriptor
// it was sent, then at START "res mem|port|int ..." for each translated resource,
// "id <value>" read through MmMapIoSpace and "port id <value>" through the ports.
#include <kernel/ntddk.h>
#include <testboard/TestBoardRegisters.h>

#include "PnpDriverBase.h"

#include <stddef.h>

#include <string_view>

namespace {

using namespace testboard;
using namespace testdrv;

// How a module answers FILTER_RESOURCE_REQUIREMENTS.
enum class Filtering {
    Forward, // passes the request down untouched
    MoveToTop, // moves every memory range with minimum 0 to the top 256 MB below 4 GiB,
               // editing the returned list in place, each alternative list stepped
               // over by its own length
    TwoAlternatives, // answers a list of its own with two alternative lists, the first out of
                     // reach (memory below 1 MiB), the second in [0xE0000000, 0xEFFFFFFF]
    NothingFits, // edits the list so that no alternative fits (memory in [0x1000, 0x1FFF])
    OverClaimed, // claims more alternative lists than the list holds (a malformed answer)
    InListAlternatives, // answers one list of its own where each memory range out of reach
                        // (below 1 MiB) is followed by an IO_RESOURCE_ALTERNATIVE in
                        // [0xD0000000, 0xDFFFFFFF]
};

struct ModuleTraits {
    std::string_view module;
    Filtering filtering;
    bool freesSentList; // false: forgets the list it got, a leak the unload check must see
};

constexpr ModuleTraits kModules[] = {
    { "kresfwd", Filtering::Forward, true },
    { "krestop", Filtering::MoveToTop, true },
    { "kresalt", Filtering::TwoAlternatives, true },
    { "kresbad", Filtering::NothingFits, true },
    { "kresleak", Filtering::TwoAlternatives, false },
    { "kresmalformed", Filtering::OverClaimed, true },
    { "kresinlist", Filtering::InListAlternatives, true },
};

consteval ModuleTraits TraitsOf(std::string_view module)
{
    for (const ModuleTraits& traits : kModules)
        if (traits.module == module)
            return traits;
    throw "a module this source builds has no row in kModules";
}

constexpr ModuleTraits kTraits = TraitsOf(LUMAGRAB_DRIVER_MODULE);

constexpr ULONG kTag = 0x7365524B; // "KRes"

struct Extension {
    PDEVICE_OBJECT lower;
    PUCHAR registers;
    ULONG registersLength;
};

ULONG High(LONGLONG value)
{
    return static_cast<ULONG>(static_cast<ULONGLONG>(value) >> 32);
}
ULONG Low(LONGLONG value)
{
    return static_cast<ULONG>(value);
}

ULONG ListLength(const IO_RESOURCE_LIST* list)
{
    return static_cast<ULONG>(
        offsetof(IO_RESOURCE_LIST, Descriptors) + list->Count * sizeof(IO_RESOURCE_DESCRIPTOR));
}

void PrintRequirements(const IO_RESOURCE_REQUIREMENTS_LIST* requirements)
{
    if (requirements == nullptr) {
        DbgPrint("req none\n");
        return;
    }
    const IO_RESOURCE_LIST* list = requirements->List;
    for (ULONG n = 0; n < requirements->AlternativeLists; ++n) {
        for (ULONG i = 0; i < list->Count; ++i) {
            const IO_RESOURCE_DESCRIPTOR& d = list->Descriptors[i];
            if (d.Type == CmResourceTypeInterrupt)
                DbgPrint("req int %u %u\n", d.u.Interrupt.MinimumVector, d.u.Interrupt.MaximumVector);
            else
                DbgPrint("req %s %x %x %x%08x %x%08x %x\n", d.Type == CmResourceTypePort ? "port" : "mem",
                    d.u.Memory.Length, d.u.Memory.Alignment, High(d.u.Memory.MinimumAddress.QuadPart),
                    Low(d.u.Memory.MinimumAddress.QuadPart), High(d.u.Memory.MaximumAddress.QuadPart),
                    Low(d.u.Memory.MaximumAddress.QuadPart), d.Flags);
        }
        list = reinterpret_cast<const IO_RESOURCE_LIST*>(
            reinterpret_cast<const UCHAR*>(list) + ListLength(list));
    }
}

void SetRange(IO_RESOURCE_DESCRIPTOR& d, ULONG minimum, ULONG maximum)
{
    d.u.Memory.MinimumAddress.LowPart = minimum;
    d.u.Memory.MinimumAddress.HighPart = 0;
    d.u.Memory.MaximumAddress.LowPart = maximum;
    d.u.Memory.MaximumAddress.HighPart = 0;
}

// TwoAlternatives: a list of two alternatives, each a copy of the one alternative sent with
// every memory range confined to [minimum, maximum].
PIO_RESOURCE_REQUIREMENTS_LIST TwoAlternatives(const IO_RESOURCE_REQUIREMENTS_LIST* sent)
{
    const IO_RESOURCE_LIST& only = sent->List[0];
    const ULONG one = ListLength(&only);
    const ULONG size = static_cast<ULONG>(offsetof(IO_RESOURCE_REQUIREMENTS_LIST, List)) + 2 * one;
    auto* list = static_cast<PIO_RESOURCE_REQUIREMENTS_LIST>(ExAllocatePoolWithTag(PagedPool, size, kTag));
    if (list == nullptr)
        return nullptr;
    RtlCopyMemory(list, sent, offsetof(IO_RESOURCE_REQUIREMENTS_LIST, List));
    list->ListSize = size;
    list->AlternativeLists = 2;
    const ULONG ranges[2][2] = { { 0x0, 0xFFFFF }, { 0xE0000000, 0xEFFFFFFF } };
    auto* at = reinterpret_cast<PUCHAR>(list->List);
    for (const auto& range : ranges) {
        auto* copy = reinterpret_cast<PIO_RESOURCE_LIST>(at);
        RtlCopyMemory(copy, &only, one);
        for (ULONG i = 0; i < copy->Count; ++i)
            if (copy->Descriptors[i].Type == CmResourceTypeMemory)
                SetRange(copy->Descriptors[i], range[0], range[1]);
        at += one;
    }
    return list;
}

// InListAlternatives: every memory descriptor of the one alternative sent doubled, the copy an
// in-list alternative with another range.
PIO_RESOURCE_REQUIREMENTS_LIST WithInListAlternatives(const IO_RESOURCE_REQUIREMENTS_LIST* sent)
{
    const IO_RESOURCE_LIST& only = sent->List[0];
    ULONG memory = 0;
    for (ULONG i = 0; i < only.Count; ++i)
        memory += only.Descriptors[i].Type == CmResourceTypeMemory ? 1 : 0;
    const ULONG count = only.Count + memory;
    const ULONG size = static_cast<ULONG>(offsetof(IO_RESOURCE_REQUIREMENTS_LIST, List)
        + offsetof(IO_RESOURCE_LIST, Descriptors) + count * sizeof(IO_RESOURCE_DESCRIPTOR));
    auto* list = static_cast<PIO_RESOURCE_REQUIREMENTS_LIST>(ExAllocatePoolWithTag(PagedPool, size, kTag));
    if (list == nullptr)
        return nullptr;
    RtlCopyMemory(
        list, sent, offsetof(IO_RESOURCE_REQUIREMENTS_LIST, List) + offsetof(IO_RESOURCE_LIST, Descriptors));
    list->ListSize = size;
    list->AlternativeLists = 1;
    list->List[0].Count = count;
    ULONG at = 0;
    for (ULONG i = 0; i < only.Count; ++i) {
        IO_RESOURCE_DESCRIPTOR& d = list->List[0].Descriptors[at++];
        d = only.Descriptors[i];
        if (d.Type != CmResourceTypeMemory)
            continue;
        SetRange(d, 0x0, 0xFFFFF);
        IO_RESOURCE_DESCRIPTOR& other = list->List[0].Descriptors[at++];
        other = only.Descriptors[i];
        other.Option = IO_RESOURCE_ALTERNATIVE;
        SetRange(other, 0xD0000000, 0xDFFFFFFF);
    }
    return list;
}

// Every memory range of every alternative list of `list` confined to [minimum, maximum],
// or only those with minimum 0 when `onlyUnplaced`.
void ConfineMemory(PIO_RESOURCE_REQUIREMENTS_LIST list, ULONG minimum, ULONG maximum, bool onlyUnplaced)
{
    auto* alternative = list->List;
    for (ULONG n = 0; n < list->AlternativeLists; ++n) {
        for (ULONG i = 0; i < alternative->Count; ++i) {
            IO_RESOURCE_DESCRIPTOR& d = alternative->Descriptors[i];
            if (d.Type != CmResourceTypeMemory)
                continue;
            if (!onlyUnplaced || d.u.Memory.MinimumAddress.QuadPart == 0)
                SetRange(d, minimum, maximum);
        }
        alternative = reinterpret_cast<PIO_RESOURCE_LIST>(
            reinterpret_cast<PUCHAR>(alternative) + ListLength(alternative));
    }
}

// The list this module answers with in place of `list`, or `list` itself when edited in
// place. Null when a list of its own could not be allocated (the sent one stands).
PIO_RESOURCE_REQUIREMENTS_LIST Filter(PIO_RESOURCE_REQUIREMENTS_LIST list)
{
    switch (kTraits.filtering) {
    case Filtering::Forward:
        return list;
    case Filtering::MoveToTop:
        ConfineMemory(list, 0xF0000000, 0xFFFFFFFF, true);
        return list;
    case Filtering::NothingFits:
        ConfineMemory(list, 0x1000, 0x1FFF, false);
        return list;
    case Filtering::OverClaimed:
        list->AlternativeLists += 2;
        return list;
    case Filtering::TwoAlternatives:
        return TwoAlternatives(list);
    case Filtering::InListAlternatives:
        return WithInListAlternatives(list);
    }
    return list;
}

NTSTATUS FilterRequirements(Extension* extension, PIRP irp, PIO_STACK_LOCATION stack)
{
    PrintRequirements(stack->Parameters.FilterResourceRequirements.IoResourceRequirementList);
    if (kTraits.filtering == Filtering::Forward)
        return PassDown(extension->lower, irp);
    NTSTATUS status = ForwardAndWait(extension->lower, irp);
    if (!NT_SUCCESS(status)) {
        irp->IoStatus.Information = 0;
        return Complete(irp, status);
    }
    auto* list = reinterpret_cast<PIO_RESOURCE_REQUIREMENTS_LIST>(irp->IoStatus.Information);
    if (list != nullptr) {
        PIO_RESOURCE_REQUIREMENTS_LIST answer = Filter(list);
        if (answer != nullptr && answer != list) {
            if (kTraits.freesSentList)
                ExFreePool(list);
            irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(answer);
        }
    }
    return Complete(irp, status);
}

NTSTATUS StartDevice(Extension* extension, PCM_RESOURCE_LIST translated)
{
    if (translated == nullptr || translated->Count == 0)
        return STATUS_INSUFFICIENT_RESOURCES;
    PCM_PARTIAL_RESOURCE_LIST list = &translated->List[0].PartialResourceList;
    for (ULONG i = 0; i < list->Count; ++i) {
        PCM_PARTIAL_RESOURCE_DESCRIPTOR d = &list->PartialDescriptors[i];
        switch (d->Type) {
        case CmResourceTypeMemory:
            DbgPrint("res mem %x%08x %x\n", High(d->u.Memory.Start.QuadPart), Low(d->u.Memory.Start.QuadPart),
                d->u.Memory.Length);
            if (extension->registers == nullptr) {
                extension->registers
                    = static_cast<PUCHAR>(MmMapIoSpace(d->u.Memory.Start, d->u.Memory.Length, MmNonCached));
                extension->registersLength = d->u.Memory.Length;
                if (extension->registers == nullptr)
                    return STATUS_INSUFFICIENT_RESOURCES;
                DbgPrint("id %08x\n",
                    READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(extension->registers + TB_REG_ID)));
            }
            break;
        case CmResourceTypePort:
            DbgPrint("res port %x %x %x\n", Low(d->u.Port.Start.QuadPart), d->u.Port.Length, d->Flags);
            DbgPrint("port id %08x\n",
                READ_PORT_ULONG(
                    reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(d->u.Port.Start.QuadPart) + TB_PORT_ID)));
            break;
        case CmResourceTypeInterrupt:
            DbgPrint("res int %u\n", d->u.Interrupt.Vector);
            break;
        default:
            break;
        }
    }
    return STATUS_SUCCESS;
}

void StopDevice(Extension* extension)
{
    if (extension->registers != nullptr)
        MmUnmapIoSpace(extension->registers, extension->registersLength);
    extension->registers = nullptr;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    auto* extension = static_cast<Extension*>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_FILTER_RESOURCE_REQUIREMENTS:
        return FilterRequirements(extension, irp, stack);
    case IRP_MN_START_DEVICE: {
        NTSTATUS status = StartAfterLower(
            extension->lower, irp,
            [&](PCM_RESOURCE_LIST translated) { return StartDevice(extension, translated); },
            [&] { StopDevice(extension); });
        return Complete(irp, status);
    }
    case IRP_MN_STOP_DEVICE:
        StopDevice(extension);
        break;
    case IRP_MN_REMOVE_DEVICE: {
        StopDevice(extension);
        return PassDownAndRemove(device, extension->lower, irp);
    }
    default:
        break;
    }
    return PassDown(extension->lower, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    return AddFunctionDevice<Extension>(
        driver, pdo, nullptr, 0, [](PDEVICE_OBJECT, Extension*) { return STATUS_SUCCESS; });
}

VOID Unload(PDRIVER_OBJECT) { }

} // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = AddDevice;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}
