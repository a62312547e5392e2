// The contract between the kernel layer and the hardware it drives.
//
// The kernel layer never knows how a board is modelled: it sees PCI functions on a
// bus, each with a configuration space, memory windows made of registers and an
// interrupt line. A simulator implements these interfaces and registers its
// functions with the process-wide bus; the kernel layer enumerates the bus when it
// loads a driver, hands each window to MmMapIoSpace and each line to
// IoConnectInterrupt. Dependencies point one way: the simulator includes this
// header, this layer never includes the simulator.
//
// Threads: every call below may come from any thread of the kernel layer (a
// driver's dispatch routine, a DPC, an ISR, the host's PnP thread). Implementations
// serialise their own state. Callbacks out of the hardware (line listeners) are made
// with no lock of the hardware held, so a listener may call straight back into the
// registers (an ISR reading its status register).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kernel {

// One memory (or I/O) window of a function, as a driver reaches it through
// READ_REGISTER_xxx / WRITE_REGISTER_xxx after MmMapIoSpace (or READ_PORT_xxx /
// WRITE_PORT_xxx at the port its I/O BAR decodes).
class RegisterWindow {
public:
    virtual ~RegisterWindow() = default;

    // Size of the window in bytes (the BAR's size).
    virtual std::uint64_t Size() const = 0;

    // Reads `width` bytes (1, 2 or 4) at `offset` into `value`. Returns false when
    // nothing answers at that offset (outside the window, an unlisted register, a
    // width the register does not take): the kernel layer reports that as the
    // driver's fault. (An out-parameter: this is the hot path of every register read.)
    virtual bool Read(std::uint64_t offset, unsigned width, std::uint32_t& value) = 0;

    // The same, for callers that prefer an optional.
    std::optional<std::uint32_t> Read(std::uint64_t offset, unsigned width)
    {
        std::uint32_t value = 0;
        if (!Read(offset, width, value))
            return std::nullopt;
        return value;
    }

    // Writes the low `width` bytes of `value` at `offset`. Returns false for the same
    // faults as Read.
    virtual bool Write(std::uint64_t offset, unsigned width, std::uint32_t value) = 0;

    // Short name for fault reports ("bar1 of 8086:1234 at 00:03.0").
    virtual std::string Describe() const = 0;

    // A 4-byte read at a dword-aligned `offset` without a call into the window, for
    // registers whose read has no side effect: the window publishes, per dword, the
    // word such a read returns. False when that dword is not published (the caller
    // then goes through Read, which also reports what nothing answers). Bit-banged
    // serial buses poll registers millions of times: this is their path.
    bool QuickRead32(std::uint64_t offset, std::uint32_t& value) const
    {
        const std::atomic<std::uint32_t>* const* table = quickWords_.load(std::memory_order_acquire);
        const std::uint64_t slot = offset >> 2;
        if (table == nullptr || (offset & 3) != 0 || slot >= quickSlots_)
            return false;
        const std::atomic<std::uint32_t>* word = table[slot];
        if (word == nullptr)
            return false;
        value = word->load(std::memory_order_acquire);
        return true;
    }

protected:
    // The window's table of `slots` words (null entries: take Read). Set the size once,
    // before the window is reachable; publish or withdraw (null) the table at will,
    // it has to stay valid as long as the window, as a reader may hold it.
    void SetQuickSlots(std::size_t slots) { quickSlots_ = slots; }
    void PublishQuickWords(const std::atomic<std::uint32_t>* const* table)
    {
        quickWords_.store(table, std::memory_order_release);
    }

private:
    std::atomic<const std::atomic<std::uint32_t>* const*> quickWords_ { nullptr };
    std::size_t quickSlots_ = 0;
};

// A level-triggered interrupt line. Several functions may share one line: it stays
// asserted while any of them asserts it.
class InterruptLine {
public:
    using Listener = std::function<void(bool asserted)>;
    using ListenerId = std::uint64_t;

    virtual ~InterruptLine() = default;

    // The line's number; also the vector and level the host reports in the
    // translated resources.
    virtual std::uint32_t Number() const = 0;

    virtual bool IsAsserted() const = 0;

    // Listeners hear every change of the line's level, on the thread that caused it,
    // with no hardware lock held; changes alternate (never two rises in a row). Changes
    // caused on different threads may reach a listener out of order, so a listener
    // acts on IsAsserted(), the present level, not on its argument alone. A listener
    // added while the line is asserted is not called for the current level: the
    // caller checks IsAsserted() after adding.
    virtual ListenerId AddListener(Listener listener) = 0;
    virtual void RemoveListener(ListenerId id) = 0;
};

enum class BarKind : std::uint8_t {
    None, // the BAR is not implemented
    Memory32, // memory space, decoded below 4 GiB
    Memory64, // memory space, 64-bit decoder
    Io, // I/O port space
};

struct BarInfo {
    BarKind kind = BarKind::None;
    std::uint64_t busAddress = 0; // where the host placed it
    std::uint64_t size = 0; // power of two, bytes
    bool prefetchable = false;
};

// Standard configuration header offsets the kernel layer reads itself.
inline constexpr std::uint32_t PCI_CFG_VENDOR_ID = 0x00;
inline constexpr std::uint32_t PCI_CFG_DEVICE_ID = 0x02;
inline constexpr std::uint32_t PCI_CFG_COMMAND = 0x04;
inline constexpr std::uint32_t PCI_CFG_STATUS = 0x06;
inline constexpr std::uint32_t PCI_CFG_REVISION_ID = 0x08;
inline constexpr std::uint32_t PCI_CFG_CLASS_CODE = 0x09; // 3 bytes: prog-if, subclass, class
inline constexpr std::uint32_t PCI_CFG_CACHE_LINE_SIZE = 0x0C; // then the latency timer
inline constexpr std::uint32_t PCI_CFG_HEADER_TYPE = 0x0E;
inline constexpr std::uint32_t PCI_CFG_BAR0 = 0x10; // six 32-bit BAR registers
inline constexpr std::uint32_t PCI_CFG_SUBSYSTEM_VENDOR_ID = 0x2C;
inline constexpr std::uint32_t PCI_CFG_SUBSYSTEM_ID = 0x2E;
inline constexpr std::uint32_t PCI_CFG_CAPABILITIES = 0x34; // first capability's offset
inline constexpr std::uint32_t PCI_CFG_INTERRUPT_LINE = 0x3C;
inline constexpr std::uint32_t PCI_CFG_INTERRUPT_PIN = 0x3D;
inline constexpr std::uint32_t PCI_CFG_SIZE = 256;

// Command register bits.
inline constexpr std::uint16_t PCI_COMMAND_IO_SPACE = 0x0001;
inline constexpr std::uint16_t PCI_COMMAND_MEMORY_SPACE = 0x0002;
inline constexpr std::uint16_t PCI_COMMAND_BUS_MASTER = 0x0004;
inline constexpr std::uint16_t PCI_COMMAND_INTX_DISABLE = 0x0400;

// Status register bits.
inline constexpr std::uint16_t PCI_STATUS_INTERRUPT = 0x0008;

// Status register: the function lists capabilities from PCI_CFG_CAPABILITIES.
inline constexpr std::uint16_t PCI_STATUS_CAPABILITIES_LIST = 0x0010;

// The MSI capability (32-bit message address): id, next, message control, address,
// data. Message control: enable, log2 of the messages asked for (read-only), log2 of
// the messages granted.
inline constexpr std::uint8_t PCI_CAPABILITY_ID_MSI = 0x05;
inline constexpr std::uint32_t PCI_MSI_CONTROL = 0x02; // offsets within the capability
inline constexpr std::uint32_t PCI_MSI_ADDRESS = 0x04;
inline constexpr std::uint32_t PCI_MSI_DATA = 0x08;
inline constexpr std::uint16_t PCI_MSI_ENABLE = 0x0001;
inline constexpr unsigned PCI_MSI_CAPABLE_SHIFT = 1; // 3 bits
inline constexpr unsigned PCI_MSI_GRANTED_SHIFT = 4; // 3 bits

inline constexpr unsigned PCI_MAX_BARS = 6;

// Where BARs may decode on this machine: memory BARs in the window above the host's
// frames below 4 GiB (which end under 3 GiB), 64-bit ones also above the frames over
// 4 GiB (which end under 64 GiB); I/O BARs in the 64 KiB port space above the legacy
// ports. Both the bus's firmware placement and the host's arbiter keep to them.
struct BusWindow {
    std::uint64_t base;
    std::uint64_t limit; // last address, inclusive
};
inline constexpr BusWindow PCI_MEMORY_WINDOW_32 { 0xC000'0000, 0xFFFF'FFFF };
inline constexpr BusWindow PCI_MEMORY_WINDOW_64 { 0x10'0000'0000, 0xFF'FFFF'FFFF };
inline constexpr BusWindow PCI_PORT_WINDOW { 0x1000, 0xFFFF };

// One PCI function.
class HardwareFunction {
public:
    virtual ~HardwareFunction() = default;

    // Location on the bus (bus number, device 0..31, function 0..7).
    virtual std::uint32_t BusNumber() const = 0;
    virtual std::uint32_t DeviceNumber() const = 0;
    virtual std::uint32_t FunctionNumber() const = 0;

    // Identity, as read from configuration space.
    virtual std::uint16_t VendorId() const = 0;
    virtual std::uint16_t DeviceId() const = 0;
    virtual std::uint16_t SubsystemVendorId() const = 0;
    virtual std::uint16_t SubsystemId() const = 0;
    virtual std::uint8_t RevisionId() const = 0;

    // Configuration space by offset and width (1, 2 or 4, naturally aligned).
    // Registers the function does not implement read as zero; writes to read-only
    // fields and bits are ignored. Returns false only for a malformed access (past
    // offset 256, a width other than 1, 2 or 4, misaligned).
    virtual bool ReadConfig(std::uint32_t offset, unsigned width, std::uint32_t& value) = 0;
    virtual bool WriteConfig(std::uint32_t offset, unsigned width, std::uint32_t value) = 0;

    // Memory and I/O windows. Bar(i) for i < PCI_MAX_BARS; a BAR of kind None has no
    // window. The host moves a BAR by writing its configuration register.
    virtual unsigned BarCount() const = 0;
    virtual BarInfo Bar(unsigned index) const = 0;
    virtual RegisterWindow* Window(unsigned index) = 0;

    // The function's interrupt line, or null when it has none.
    virtual InterruptLine* Line() = 0;

    // Message-signalled interrupts. A function that has them lists an MSI capability
    // in configuration space; the host enables it there (enable bit, messages granted)
    // and receives each message the function then signals, by number below the count
    // granted, on the signalling thread with no hardware lock held. Empty removes the
    // receiver. A function without the capability never calls it.
    using MessageReceiver = std::function<void(std::uint32_t messageId)>;
    virtual void SetMessageReceiver(MessageReceiver receiver) { (void)receiver; }

    // Device power state D0..D3, set by the host's PCI bus driver when the driver
    // below which it sits passes a SET_POWER request down.
    virtual void SetPowerState(int deviceState) = 0;

    // Short name for logs ("8086:1234 at 00:03.0").
    virtual std::string Describe() const = 0;
};

// Timed work of the hardware (a DMA engine finishing, a frame arriving), scheduled on
// the platform clock (win32::GetClock()). The host's pump asks the bus for the
// earliest deadline, moves a virtual clock there when nothing else can run, and runs
// what is due; in threaded mode a host thread waits for the deadline instead.
class HardwareEventSource {
public:
    virtual ~HardwareEventSource() = default;
    // Earliest pending deadline in clock nanoseconds; INT64_MAX when nothing is pending.
    virtual std::int64_t NextDeadline() const = 0;
    // Runs every event due at `now`, in deadline order (ties in scheduling order),
    // including events those events schedule for no later than `now`. Returns how many
    // ran. Called with no lock of the host held: events may raise lines.
    virtual std::size_t RunDue(std::int64_t now) = 0;
};

// The process-wide list of functions on the (single) simulated bus. The simulator
// adds a function when a board is plugged and removes it before destroying it; the
// host must have removed the driver's device first. The host takes a snapshot when
// it loads a driver.
class HardwareBus {
public:
    static HardwareBus& Instance();

    void Add(HardwareFunction* function);
    void Remove(HardwareFunction* function);
    std::vector<HardwareFunction*> Functions() const;

    // The function whose memory BAR decodes `busAddress`, with the BAR's index; used
    // by MmMapIoSpace to find the window behind a translated memory resource.
    HardwareFunction* FindByBusAddress(std::uint64_t busAddress, unsigned& barIndex) const;
    // The function whose I/O BAR decodes the `width` bytes at `port`, with the BAR's
    // index; used by the port accessors.
    HardwareFunction* FindByPort(std::uint64_t port, unsigned width, unsigned& barIndex) const;

    // The host binds each physical device object it makes for a function, so that
    // IoGetDmaAdapter finds the bus master behind the PDO a driver passes.
    void BindDevice(const void* physicalDeviceObject, HardwareFunction* function);
    void UnbindDevice(const void* physicalDeviceObject);
    HardwareFunction* FunctionOfDevice(const void* physicalDeviceObject) const;

    // Event sources (one per simulated board or bus), polled by the host's pump.
    void AddEventSource(HardwareEventSource* source);
    void RemoveEventSource(HardwareEventSource* source);
    std::int64_t NextDeadline() const; // over all sources; INT64_MAX when none
    std::size_t RunDue(std::int64_t now); // runs each source's due events; returns how many

    // A source calls EventScheduled() after queueing an event, so that a host thread
    // waiting for the previous earliest deadline can look again. The host installs the
    // wake-up; empty by default. It is called on the scheduling thread, possibly with
    // that board's lock held (a register write starting a transfer): it only signals,
    // never calls back into the hardware.
    void SetWakeup(std::function<void()> wakeup);
    void EventScheduled();
    // Moves at each EventScheduled() and each source added or removed: while it stays,
    // no deadline earlier than the last NextDeadline() has appeared, so a pump may skip
    // RunDue until the clock reaches that deadline.
    std::uint64_t ScheduleGeneration() const { return scheduleGeneration_.load(std::memory_order_acquire); }

private:
    mutable std::mutex lock_;
    std::vector<HardwareFunction*> functions_;
    std::vector<HardwareEventSource*> sources_;
    std::vector<std::pair<const void*, HardwareFunction*>> bound_;
    std::function<void()> wakeup_;
    std::atomic<std::uint64_t> scheduleGeneration_ { 0 };

public:
    // The walks over the sources in progress, by ticket (under lock_). A source removed
    // waits for the walks that may still hold it: a board's event can be running on the
    // service thread while another thread tears its bus down.
    struct SourceWalks {
        std::uint64_t next = 0;
        std::vector<std::uint64_t> active;
        std::condition_variable done;
    };

private:
    mutable SourceWalks walks_;
};

} // namespace kernel
