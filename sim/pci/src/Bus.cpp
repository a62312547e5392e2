// The simulated PCI bus: plugging functions in and placing their BARs.
#include "simpci/Bus.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace simpci {

namespace {

// Plugs functions into a simulated bus, gives each declared BAR a free address, and takes
// functions off again. Plugging checks the request and writes the addresses under the bus lock,
// then attaches the interrupt line, and last puts the function on the shared HardwareBus;
// unplugging removes it from there before detaching it. The address search works on half-open
// ranges, so two neighbours may share a boundary without overlapping.
struct Range {
    std::uint64_t begin;
    std::uint64_t end; // one past
};

// Lowest address in [base, limit] aligned to `size` where `size` bytes touch none of `taken`.
std::optional<std::uint64_t> LowestFree(
    const std::vector<Range>& taken, std::uint64_t size, std::uint64_t base, std::uint64_t limit)
{
    // Rounding up this way needs a power-of-two size, which the BAR declarations enforce. With
    // size 0x1000 and base 0x1234 it gives 0x2000.
    std::uint64_t at = (base + size - 1) & ~(size - 1);
    for (;;) {
        // The limit is inclusive. The first and last tests catch 64-bit wraparound, in the
        // rounding and at the end of the block.
        if (at < base || at + size - 1 > limit || at + size < at)
            return std::nullopt;
        bool moved = false;
        // The ranges are unsorted, so a jump past one may land in another already checked; passes
        // repeat until one moves nothing. With size 0x1000 at 0x1000 and taken 0x2000-0x3000 then
        // 0x1000-0x2000, the first pass ends at 0x2000 and the second at 0x3000, which the third
        // confirms.
        for (const Range& r : taken) {
            if (at < r.end && r.begin < at + size) {
                at = (r.end + size - 1) & ~(size - 1);
                moved = true;
            }
        }
        if (!moved)
            return at;
    }
}

} // namespace

Bus::Bus(std::uint32_t number)
    : number_(number)
{
    kernel::HardwareBus::Instance().AddEventSource(&events_);
}

Bus::~Bus()
{
    std::vector<Function*> left;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Works on a copy because Unplug takes the same lock and erases from plugged_.
        left = plugged_;
    }
    for (Function* function : left)
        Unplug(*function);
    kernel::HardwareBus::Instance().RemoveEventSource(&events_);
}

void Bus::SetMemoryPolicy(const kernel::MemoryPolicy& policy)
{
    kernel::PhysicalMemory::Instance().SetPolicy(policy);
}

Line& Bus::LineAt(std::uint32_t number)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Functions with the same line number share one Line. It lives on the heap, so the pointer
    // handed to Attach stays good as more lines are added.
    auto& line = lines_[number];
    if (!line)
        line = std::make_unique<Line>(number);
    return *line;
}

void Bus::Plug(
    Function& function, std::uint32_t device, std::uint32_t functionNumber, std::uint32_t lineNumber)
{
    // LineAt takes the bus lock itself, so it has to run before the guard below.
    Line& line = LineAt(lineNumber);
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The list is searched as well as bus_, because bus_ is set by Attach only after the lock
        // has been released.
        if (function.bus_ || std::find(plugged_.begin(), plugged_.end(), &function) != plugged_.end())
            throw std::logic_error("function already plugged");
        for (Function* other : plugged_)
            if (other->device_ == device && other->function_ == functionNumber)
                throw std::logic_error("that location is taken");
        // What other functions decode, by space; BARs the firmware of another bus
        // placed count too.
        std::vector<Range> memory, ports;
        for (kernel::HardwareFunction* other : kernel::HardwareBus::Instance().Functions()) {
            if (other == &function)
                continue;
            for (unsigned i = 0; i < other->BarCount(); ++i) {
                const kernel::BarInfo bar = other->Bar(i);
                if (bar.kind == kernel::BarKind::None || bar.size == 0)
                    continue;
                (bar.kind == kernel::BarKind::Io ? ports : memory)
                    .push_back({ bar.busAddress, bar.busAddress + bar.size });
            }
        }
        bool hasPorts = false;
        std::lock_guard<BoardLock> board(function.lock_);
        for (unsigned i = 0; i < kernel::PCI_MAX_BARS; ++i) {
            const auto& slot = function.bars_[i];
            if (slot.size == 0)
                continue;
            std::vector<Range>& taken = slot.io ? ports : memory;
            const kernel::BusWindow window = slot.io ? kernel::PCI_PORT_WINDOW : kernel::PCI_MEMORY_WINDOW_32;
            const auto address = LowestFree(taken, slot.size, window.base, window.limit);
            if (!address)
                throw std::logic_error("no room on the bus for a BAR of " + function.Describe());
            // Recorded at once so that the function's next BAR is placed clear of this one.
            taken.push_back({ *address, *address + slot.size });
            hasPorts = hasPorts || slot.io;
            std::uint32_t low;
            std::memcpy(&low, &function.config_[kernel::PCI_CFG_BAR0 + 4 * i], 4);
            // Keeps the type bits and replaces the address: flags 0xC with address 0xE0000000
            // become 0xE000000C.
            low = (low & (slot.io ? 0x3u : 0xFu)) | static_cast<std::uint32_t>(*address);
            std::memcpy(&function.config_[kernel::PCI_CFG_BAR0 + 4 * i], &low, 4);
            if (slot.is64Bit) {
                std::uint32_t high = static_cast<std::uint32_t>(*address >> 32);
                std::memcpy(&function.config_[kernel::PCI_CFG_BAR0 + 4 * (i + 1)], &high, 4);
            }
        }
        function.config_[kernel::PCI_CFG_INTERRUPT_LINE] = static_cast<std::uint8_t>(lineNumber);
        function.config_[kernel::PCI_CFG_INTERRUPT_PIN] = 1; // INTA#
        // Firmware turns decoding on; bus mastering is the host's to enable.
        function.config_[kernel::PCI_CFG_COMMAND] |= kernel::PCI_COMMAND_MEMORY_SPACE;
        if (hasPorts)
            function.config_[kernel::PCI_CFG_COMMAND] |= kernel::PCI_COMMAND_IO_SPACE;
        plugged_.push_back(&function);
    }
    // Runs without the bus lock, since connecting to the line can call its listeners.
    function.Attach(this, device, functionNumber, &line);
    function.UpdateLine();
    kernel::HardwareBus::Instance().Add(&function);
}

// Does nothing for a function that is not on this bus, so a second call has no effect.
void Bus::Unplug(Function& function)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = std::find(plugged_.begin(), plugged_.end(), &function);
        if (it == plugged_.end())
            return;
        plugged_.erase(it);
    }
    kernel::HardwareBus::Instance().Remove(&function);
    function.Detach();
}

} // namespace simpci
