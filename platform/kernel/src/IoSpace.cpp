// Memory-mapped register windows, and the port space of I/O BARs.
//
// MmMapIoSpace hands the driver an address range that is reserved but inaccessible:
// touching it directly faults at once, so only the READ_/WRITE_REGISTER_xxx accessors
// reach the registers, and they carry each access to the simulated window behind
// the range. An access no register answers is the driver's fault.
#include <kernel/Hardware.h>
#include <kernel/Verifier.h>
#include <kernel/ntddk.h>

#include <sys/mman.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Internal.h"

namespace kernel {
namespace {

// Carries a driver's register and port accesses to the simulated windows of the hardware
// functions. MmMapIoSpace finds the BAR behind a bus address, reserves a range for it and
// publishes a mapping; a register accessor then finds the mapping by address, turns the address
// into a window offset and calls the window. Port accessors need no mapping, since they ask the
// bus for the decoding function each time. The exported routines are thin wrappers over four
// templates that take the access width from the pointer type. Reads that nothing answers report a
// fault and yield all ones; such writes report and are dropped.
constexpr std::string_view kRegisterFault = "register-fault";

// One live MmMapIoSpace range. An accessor's window offset is windowOffset plus its distance from
// begin, and only addresses from begin up to end match, although the reservation covers whole
// pages around them.
struct IoMapping {
    std::uintptr_t begin; // first byte handed out
    std::uintptr_t end; // one past the last
    void* reservation; // page-aligned start of the reserved range
    // Kept with the reservation because munmap needs the rounded page range, not the byte count
    // the driver passed.
    std::size_t reservedBytes;
    // Borrowed from the hardware function's BAR; nothing here frees it.
    RegisterWindow* window;
    std::uint64_t windowOffset; // window offset of `begin`
};

// Readers (every register access) take the current list without a lock; a change
// publishes a new list and keeps the old ones until exit, as an accessor on another
// thread may still be walking one. Mappings change only when devices start or stop.
using MappingList = std::vector<IoMapping>;
// Held from copying the current list to publishing the changed copy. Two changes that copied the
// same list would otherwise lose one of them. It also guards g_retired.
std::mutex g_mapLock;
// Starts as an empty list, so readers can dereference the pointer without a null check.
std::atomic<const MappingList*> g_mappings { new MappingList() };
std::vector<std::unique_ptr<const MappingList>> g_retired;

// Swaps in a changed copy of the list; the caller must hold g_mapLock. The release half of the
// exchange pairs with the acquire load in FindMapping, so a reader that sees the new pointer also
// sees the finished list behind it.
void Publish(MappingList next)
{
    const MappingList* old = g_mappings.exchange(new MappingList(std::move(next)), std::memory_order_acq_rel);
    g_retired.emplace_back(old);
}

// The whole access must fit inside one mapping: with 0x10 bytes mapped, a 4-byte access at offset
// 0xE would end at 0x12 and finds nothing. The returned pointer stays valid after a concurrent
// unmap, because replaced lists are retired rather than freed.
const IoMapping* FindMapping(std::uintptr_t address, std::size_t width)
{
    const MappingList* list = g_mappings.load(std::memory_order_acquire);
    for (const IoMapping& m : *list)
        if (address >= m.begin && address + width <= m.end)
            return &m;
    return nullptr;
}

// 24 characters are enough for the longest result: "0x", 16 digits and the terminator make 19.
std::string Hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

// Kept out of line and marked cold so that building the message does not weigh on the accessors'
// normal path. A null mapping means no range matched, and the offset is then ignored.
[[gnu::cold, gnu::noinline]] void Fault(
    const char* call, const volatile void* address, const IoMapping* mapping, std::uint64_t offset)
{
    if (mapping == nullptr)
        ReportFault(kRegisterFault,
            std::string(call) + " at " + Hex(reinterpret_cast<std::uintptr_t>(address))
                + ": outside every window mapped with MmMapIoSpace");
    else
        ReportFault(kRegisterFault,
            std::string(call) + " at offset " + Hex(offset) + " of " + mapping->window->Describe()
                + ": no register answers there");
}

// The address is only a key for the lookup and is never dereferenced, as the range behind it is
// inaccessible.
template <typename T> T ReadRegister(const volatile T* address, const char* call)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    const IoMapping* mapping = FindMapping(at, sizeof(T));
    std::uint64_t offset = 0;
    if (mapping != nullptr) [[likely]] {
        // For a mapping that starts at window offset 0x100, a read 8 bytes past begin goes to
        // offset 0x108.
        offset = mapping->windowOffset + (at - mapping->begin);
        std::uint32_t value;
        // Only 4-byte reads have the quick path. When it declines, the general Read below still
        // decides whether a register answers, so a miss here is not a fault.
        if constexpr (sizeof(T) == 4) {
            if (mapping->window->QuickRead32(offset, value)) [[likely]]
                return static_cast<T>(value);
        }
        if (mapping->window->Read(offset, sizeof(T), value))
            return static_cast<T>(value);
    }
    Fault(call, address, mapping, offset);
    // The complement is computed as int for the narrow types, so the cast cuts it back: 0xFF for
    // one byte, 0xFFFF for two.
    return static_cast<T>(~T { 0 }); // what a read nobody claims returns on the bus
}

// Same lookup as ReadRegister, but every width goes through the window's general Write.
template <typename T> void WriteRegister(volatile T* address, T value, const char* call)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    const IoMapping* mapping = FindMapping(at, sizeof(T));
    std::uint64_t offset = 0;
    if (mapping != nullptr) {
        offset = mapping->windowOffset + (at - mapping->begin);
        if (mapping->window->Write(offset, sizeof(T), value))
            return;
    }
    Fault(call, address, mapping, offset);
}

// Port space: a port is decoded by the function whose I/O BAR covers it, found
// on every access, as BARs move when the host places them at START.
constexpr std::uint64_t kPortSpaceEnd = 0x10000;

[[gnu::cold, gnu::noinline]] void PortFault(
    const char* call, std::uint64_t port, RegisterWindow* window, std::uint64_t offset)
{
    if (window == nullptr)
        ReportFault(
            kRegisterFault, std::string(call) + " at port " + Hex(port) + ": no function decodes that port");
    else
        ReportFault(kRegisterFault,
            std::string(call) + " at port " + Hex(port) + " (offset " + Hex(offset) + " of "
                + window->Describe() + "): no register answers there");
}

// Returns the window that decodes the port and sets offset within it: port 0xC010 in a BAR at
// 0xC000 gives 0x10. Offset stays untouched when no function is found, so callers set it to 0
// first.
RegisterWindow* PortWindow(std::uint64_t port, unsigned width, std::uint64_t& offset)
{
    unsigned bar = 0;
    HardwareFunction* function
        = port < kPortSpaceEnd ? HardwareBus::Instance().FindByPort(port, width, bar) : nullptr;
    if (function == nullptr)
        return nullptr;
    offset = port - function->Bar(bar).busAddress;
    return function->Window(bar);
}

// The pointer's value is the port number itself; it is never dereferenced.
template <typename T> T ReadPort(const volatile T* port, const char* call)
{
    const auto at = reinterpret_cast<std::uintptr_t>(port);
    std::uint64_t offset = 0;
    RegisterWindow* window = PortWindow(at, sizeof(T), offset);
    std::uint32_t value;
    if (window != nullptr && window->Read(offset, sizeof(T), value))
        return static_cast<T>(value);
    PortFault(call, at, window, offset);
    return static_cast<T>(~T { 0 });
}

template <typename T> void WritePort(volatile T* port, T value, const char* call)
{
    const auto at = reinterpret_cast<std::uintptr_t>(port);
    std::uint64_t offset = 0;
    RegisterWindow* window = PortWindow(at, sizeof(T), offset);
    if (window != nullptr && window->Write(offset, sizeof(T), value))
        return;
    PortFault(call, at, window, offset);
}

} // namespace

extern "C" {

// Returns null for a failed IRQL check, a zero length, an address no BAR covers, a range that
// leaves its BAR, or a failed reservation. CacheType has no effect.
PVOID MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes, MEMORY_CACHING_TYPE CacheType)
{
    (void)CacheType;
    if (!detail::CheckIrql(DISPATCH_LEVEL, "MmMapIoSpace") || NumberOfBytes == 0)
        return nullptr;
    const auto bus = static_cast<std::uint64_t>(PhysicalAddress.QuadPart);
    unsigned bar = 0;
    HardwareFunction* function = HardwareBus::Instance().FindByBusAddress(bus, bar);
    if (function == nullptr) {
        ReportGap("MmMapIoSpace of an address no device decodes");
        return nullptr;
    }
    const BarInfo info = function->Bar(bar);
    RegisterWindow* window = function->Window(bar);
    // The first sum catches a length that wraps past 64 bits. The second allows ending exactly at
    // the BAR's end: in a BAR at 0xF0000000 of size 0x1000, 0x100 bytes from 0xF0000F00 fit and
    // 0x200 do not.
    if (window == nullptr || bus + NumberOfBytes < bus || bus + NumberOfBytes > info.busAddress + info.size) {
        ReportFault(kRegisterFault,
            "MmMapIoSpace: " + Hex(bus) + " length " + Hex(NumberOfBytes) + " runs past the window of "
                + function->Describe());
        return nullptr;
    }
    // The offset within the page counts too, as the returned address keeps it. With 4 KB pages,
    // 0x20 bytes at 0xF0001FF0 need 0xFF0 + 0x20 = 0x1010 bytes, hence two pages.
    const std::size_t reserved = ROUND_TO_PAGES(BYTE_OFFSET(bus) + NumberOfBytes);
    void* range = mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED)
        return nullptr;
    IoMapping mapping;
    mapping.reservation = range;
    mapping.reservedBytes = reserved;
    // Gives the driver an address with the same offset in its page as the bus address, so
    // alignment carries over.
    mapping.begin = reinterpret_cast<std::uintptr_t>(range) + BYTE_OFFSET(bus);
    mapping.end = mapping.begin + NumberOfBytes;
    mapping.window = window;
    mapping.windowOffset = bus - info.busAddress;
    // Taken only now, since everything above works on local data and the bus lookup.
    std::lock_guard<std::mutex> hold(g_mapLock);
    MappingList next = *g_mappings.load(std::memory_order_acquire);
    next.push_back(mapping);
    Publish(std::move(next));
    return reinterpret_cast<PVOID>(mapping.begin);
}

// BaseAddress must be exactly what MmMapIoSpace returned; an address further inside the mapping is
// reported as not mapped.
VOID MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes)
{
    std::lock_guard<std::mutex> hold(g_mapLock);
    MappingList next = *g_mappings.load(std::memory_order_acquire);
    for (auto it = next.begin(); it != next.end(); ++it) {
        if (it->begin == reinterpret_cast<std::uintptr_t>(BaseAddress)) {
            // A wrong length is reported, but the code below still goes by the recorded mapping
            // and releases all of it.
            if (it->end - it->begin != NumberOfBytes)
                ReportFault(kRegisterFault,
                    "MmUnmapIoSpace: " + Hex(NumberOfBytes) + " bytes unmapped of a mapping of "
                        + Hex(it->end - it->begin));
            munmap(it->reservation, it->reservedBytes);
            next.erase(it);
            // The list is moved away here and the erase has invalidated the iterator, so the loop
            // must not go on.
            Publish(std::move(next));
            return;
        }
    }
    ReportFault(kRegisterFault,
        "MmUnmapIoSpace: " + Hex(reinterpret_cast<std::uintptr_t>(BaseAddress))
            + " was not mapped with MmMapIoSpace");
}

// The wrappers pass their own name so that a fault report shows which call the driver made.
UCHAR READ_REGISTER_UCHAR(volatile UCHAR* Register)
{
    return ReadRegister(Register, "READ_REGISTER_UCHAR");
}

USHORT READ_REGISTER_USHORT(volatile USHORT* Register)
{
    return ReadRegister(Register, "READ_REGISTER_USHORT");
}

ULONG READ_REGISTER_ULONG(volatile ULONG* Register)
{
    return ReadRegister(Register, "READ_REGISTER_ULONG");
}

VOID WRITE_REGISTER_UCHAR(volatile UCHAR* Register, UCHAR Value)
{
    WriteRegister(Register, Value, "WRITE_REGISTER_UCHAR");
}

VOID WRITE_REGISTER_USHORT(volatile USHORT* Register, USHORT Value)
{
    WriteRegister(Register, Value, "WRITE_REGISTER_USHORT");
}

VOID WRITE_REGISTER_ULONG(volatile ULONG* Register, ULONG Value)
{
    WriteRegister(Register, Value, "WRITE_REGISTER_ULONG");
}

// The buffer forms move Count items between the buffer and consecutive registers.
VOID READ_REGISTER_BUFFER_UCHAR(volatile UCHAR* Register, PUCHAR Buffer, ULONG Count)
{
    for (ULONG i = 0; i < Count; ++i)
        Buffer[i] = ReadRegister(Register + i, "READ_REGISTER_BUFFER_UCHAR");
}

VOID READ_REGISTER_BUFFER_USHORT(volatile USHORT* Register, PUSHORT Buffer, ULONG Count)
{
    for (ULONG i = 0; i < Count; ++i)
        Buffer[i] = ReadRegister(Register + i, "READ_REGISTER_BUFFER_USHORT");
}

VOID READ_REGISTER_BUFFER_ULONG(volatile ULONG* Register, PULONG Buffer, ULONG Count)
{
    // Register + i steps by whole items, so item 3 lies 12 bytes on. Each item is looked up and
    // faults on its own, and a Count of 0 touches nothing.
    for (ULONG i = 0; i < Count; ++i)
        Buffer[i] = ReadRegister(Register + i, "READ_REGISTER_BUFFER_ULONG");
}

VOID WRITE_REGISTER_BUFFER_UCHAR(volatile UCHAR* Register, PUCHAR Buffer, ULONG Count)
{
    for (ULONG i = 0; i < Count; ++i)
        WriteRegister(Register + i, Buffer[i], "WRITE_REGISTER_BUFFER_UCHAR");
}

VOID WRITE_REGISTER_BUFFER_USHORT(volatile USHORT* Register, PUSHORT Buffer, ULONG Count)
{
    for (ULONG i = 0; i < Count; ++i)
        WriteRegister(Register + i, Buffer[i], "WRITE_REGISTER_BUFFER_USHORT");
}

VOID WRITE_REGISTER_BUFFER_ULONG(volatile ULONG* Register, PULONG Buffer, ULONG Count)
{
    for (ULONG i = 0; i < Count; ++i)
        WriteRegister(Register + i, Buffer[i], "WRITE_REGISTER_BUFFER_ULONG");
}

UCHAR READ_PORT_UCHAR(PUCHAR Port)
{
    return ReadPort(Port, "READ_PORT_UCHAR");
}

USHORT READ_PORT_USHORT(PUSHORT Port)
{
    return ReadPort(Port, "READ_PORT_USHORT");
}

ULONG READ_PORT_ULONG(PULONG Port)
{
    return ReadPort(Port, "READ_PORT_ULONG");
}

VOID WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value)
{
    WritePort(Port, Value, "WRITE_PORT_UCHAR");
}

VOID WRITE_PORT_USHORT(PUSHORT Port, USHORT Value)
{
    WritePort(Port, Value, "WRITE_PORT_USHORT");
}

VOID WRITE_PORT_ULONG(PULONG Port, ULONG Value)
{
    WritePort(Port, Value, "WRITE_PORT_ULONG");
}

// String I/O: every item goes through the one port.
VOID READ_PORT_BUFFER_UCHAR(PUCHAR Port, PUCHAR Buffer, ULONG Count)
{
    // Port stays fixed while Buffer advances, unlike the register forms. The port is decoded again
    // for each item.
    for (ULONG i = 0; i < Count; ++i)
        Buffer[i] = ReadPort(Port, "READ_PORT_BUFFER_UCHAR");
}

VOID READ_PORT_BUFFER_USHORT(PUSHORT Port, PUSHORT Buffer, ULONG Count)
{
    for (ULONG i = 0; i < Count; ++i)
        Buffer[i] = ReadPort(Port, "READ_PORT_BUFFER_USHORT");
}

VOID READ_PORT_BUFFER_ULONG(PULONG Port, PULONG Buffer, ULONG Count)
{
    for (ULONG i = 0; i < Count; ++i)
        Buffer[i] = ReadPort(Port, "READ_PORT_BUFFER_ULONG");
}

VOID WRITE_PORT_BUFFER_UCHAR(PUCHAR Port, PUCHAR Buffer, ULONG Count)
{
    for (ULONG i = 0; i < Count; ++i)
        WritePort(Port, Buffer[i], "WRITE_PORT_BUFFER_UCHAR");
}

VOID WRITE_PORT_BUFFER_USHORT(PUSHORT Port, PUSHORT Buffer, ULONG Count)
{
    for (ULONG i = 0; i < Count; ++i)
        WritePort(Port, Buffer[i], "WRITE_PORT_BUFFER_USHORT");
}

VOID WRITE_PORT_BUFFER_ULONG(PULONG Port, PULONG Buffer, ULONG Count)
{
    for (ULONG i = 0; i < Count; ++i)
        WritePort(Port, Buffer[i], "WRITE_PORT_BUFFER_ULONG");
}

} // extern "C"

} // namespace kernel
