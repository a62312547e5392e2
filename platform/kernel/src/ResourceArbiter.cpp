// Resource requirements and the arbiter: what a function asks for, as the PnP manager
// sends it to the FILTER request, and where its BARs go from the list that comes back.
#include "ResourceArbiter.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <kernel/Hardware.h>

#include "IoManager.h"

namespace kernel::detail {
namespace {

constexpr ULONG kRequirementsTag = 0x52706E50; // "PnpR"
constexpr ULONG kMostRequirementBytes = 0x10000;

size_t ResourceListBytes(ULONG count)
{
    return offsetof(IO_RESOURCE_LIST, Descriptors) + size_t { count } * sizeof(IO_RESOURCE_DESCRIPTOR);
}

struct BusRange {
    std::uint64_t begin;
    std::uint64_t end; // one past
};

// What is decoded already: memory and port space apart.
struct BusSpaces {
    std::vector<BusRange> memory;
    std::vector<BusRange> ports;
};

std::string HexText(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Lowest address in [low, high] aligned to `alignment` (a power of two) where `span`
// bytes touch nothing in `taken`.
std::optional<std::uint64_t> LowestFree(const std::vector<BusRange>& taken, std::uint64_t span,
    std::uint64_t alignment, std::uint64_t low, std::uint64_t high)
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
std::optional<std::uint64_t> PlaceBar(
    const BarInfo& bar, const IO_RESOURCE_DESCRIPTOR& d, std::vector<BusRange>& taken, std::string& why)
{
    const bool io = bar.kind == BarKind::Io;
    if (d.Type != (io ? CmResourceTypePort : CmResourceTypeMemory)) {
        why = std::string("a BAR of ") + (io ? "port" : "memory") + " space given a descriptor of type "
            + std::to_string(d.Type);
        return std::nullopt;
    }
    const std::uint64_t alignment = d.u.Memory.Alignment;
    if (d.u.Memory.Length == 0 || (alignment & (alignment - 1)) != 0) {
        why = "length " + HexText(d.u.Memory.Length) + " alignment " + HexText(alignment)
            + " is not a usable range";
        return std::nullopt;
    }
    // The decoder takes its whole size at a multiple of it, whatever the list says.
    const std::uint64_t span = std::max<std::uint64_t>(d.u.Memory.Length, bar.size);
    const std::uint64_t align = std::max<std::uint64_t>(alignment, bar.size);
    const auto minimum = static_cast<std::uint64_t>(d.u.Memory.MinimumAddress.QuadPart);
    const auto maximum = static_cast<std::uint64_t>(d.u.Memory.MaximumAddress.QuadPart);
    std::vector<BusWindow> windows;
    if (io)
        windows = { PCI_PORT_WINDOW };
    else if (bar.kind == BarKind::Memory64)
        windows = { PCI_MEMORY_WINDOW_32, PCI_MEMORY_WINDOW_64 };
    else
        windows = { PCI_MEMORY_WINDOW_32 };
    for (const BusWindow& window : windows) {
        const std::uint64_t low = std::max(minimum, window.base);
        const std::uint64_t high = std::min(maximum, window.limit);
        if (auto at = LowestFree(taken, span, align, low, high)) {
            taken.push_back({ *at, *at + span });
            return at;
        }
    }
    why = HexText(span) + " bytes aligned to " + HexText(align) + " in [" + HexText(minimum) + ", "
        + HexText(maximum) + "]: no free range there";
    return std::nullopt;
}

// Fits one alternative list to the function: its memory and port descriptors, in
// order, to the function's BARs in order (a descriptor marked IO_RESOURCE_ALTERNATIVE
// is another choice for the one before), its interrupt descriptor to the line.
std::optional<Assignment> FitList(
    HardwareFunction* function, const IO_RESOURCE_LIST& list, BusSpaces taken, std::string& why)
{
    std::vector<std::vector<const IO_RESOURCE_DESCRIPTOR*>> groups;
    for (ULONG i = 0; i < list.Count; ++i) {
        const IO_RESOURCE_DESCRIPTOR& d = list.Descriptors[i];
        if ((d.Option & IO_RESOURCE_ALTERNATIVE) && !groups.empty())
            groups.back().push_back(&d);
        else
            groups.push_back({ &d });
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
                fits = fits
                    || (d->Type == CmResourceTypeInterrupt && line != nullptr
                        && d->u.Interrupt.MinimumVector <= line->Number()
                        && line->Number() <= d->u.Interrupt.MaximumVector);
            if (!fits) {
                why = line == nullptr
                    ? "an interrupt asked of a function without a line"
                    : "no interrupt descriptor takes line " + std::to_string(line->Number());
                return std::nullopt;
            }
            assignment.interrupt = true;
            continue;
        }
        if (type != CmResourceTypeMemory && type != CmResourceTypePort)
            continue; // nothing this bus arbitrates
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
        assignment.bars.push_back({ index, *at });
    }
    if (nextBar != bars.size()) {
        why = "BAR " + std::to_string(bars[nextBar]) + " has no range in the list";
        return std::nullopt;
    }
    return assignment;
}

} // namespace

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
        IO_RESOURCE_DESCRIPTOR d {};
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
        IO_RESOURCE_DESCRIPTOR d {};
        d.Type = CmResourceTypeInterrupt;
        d.ShareDisposition = CmResourceShareShared;
        d.Flags = CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE;
        d.u.Interrupt.MinimumVector = line->Number();
        d.u.Interrupt.MaximumVector = line->Number();
        descriptors.push_back(d);
    }
    const size_t bytes = std::max(sizeof(IO_RESOURCE_REQUIREMENTS_LIST),
        offsetof(IO_RESOURCE_REQUIREMENTS_LIST, List)
            + ResourceListBytes(static_cast<ULONG>(descriptors.size())));
    auto* list = static_cast<PIO_RESOURCE_REQUIREMENTS_LIST>(
        ExAllocatePoolWithTag(PagedPool, bytes, kRequirementsTag));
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
        std::memcpy(list->List[0].Descriptors, descriptors.data(),
            descriptors.size() * sizeof(IO_RESOURCE_DESCRIPTOR));
    return list;
}

// The first alternative list the function fits, or why none does. The list came back
// from a driver: its lengths are checked before anything in it is read.
std::optional<Assignment> Arbitrate(
    HardwareFunction* function, const IO_RESOURCE_REQUIREMENTS_LIST* list, std::string& why)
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
                    .push_back({ bar.busAddress, bar.busAddress + bar.size });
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
        const auto* alternative
            = reinterpret_cast<const IO_RESOURCE_LIST*>(reinterpret_cast<const uint8_t*>(list) + at);
        if (alternative->Count > (list->ListSize - at) / sizeof(IO_RESOURCE_DESCRIPTOR)
            || ResourceListBytes(alternative->Count) > list->ListSize - at) {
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
            function->WriteConfig(
                PCI_CFG_BAR0 + 4 * (p.bar + 1), 4, static_cast<std::uint32_t>(p.address >> 32));
    }
}

} // namespace kernel::detail
