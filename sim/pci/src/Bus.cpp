#include "simpci/Bus.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace simpci {

namespace {

// BARs go above the host's frames below 4 GiB (which end under 3 GiB).
constexpr std::uint64_t kFirstBarAddress = 0xC000'0000;

}  // namespace

Bus::Bus() : nextBarAddress_(kFirstBarAddress) {
    kernel::HardwareBus::Instance().AddEventSource(&events_);
}

Bus::~Bus() {
    std::vector<Function*> left;
    {
        std::lock_guard<std::mutex> guard(lock_);
        left = plugged_;
    }
    for (Function* function : left)
        Unplug(*function);
    kernel::HardwareBus::Instance().RemoveEventSource(&events_);
}

void Bus::SetMemoryPolicy(const kernel::MemoryPolicy& policy) {
    kernel::PhysicalMemory::Instance().SetPolicy(policy);
}

Line& Bus::LineAt(std::uint32_t number) {
    std::lock_guard<std::mutex> guard(lock_);
    auto& line = lines_[number];
    if (!line)
        line = std::make_unique<Line>(number);
    return *line;
}

void Bus::Plug(Function& function, std::uint32_t device, std::uint32_t functionNumber, std::uint32_t lineNumber) {
    Line& line = LineAt(lineNumber);
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (function.bus_ || std::find(plugged_.begin(), plugged_.end(), &function) != plugged_.end())
            throw std::logic_error("function already plugged");
        for (Function* other : plugged_)
            if (other->device_ == device && other->function_ == functionNumber)
                throw std::logic_error("that location is taken");
        std::lock_guard<BoardLock> board(function.lock_);
        for (unsigned i = 0; i < kernel::PCI_MAX_BARS; ++i) {
            const auto& slot = function.bars_[i];
            if (slot.size == 0)
                continue;
            std::uint64_t address = (nextBarAddress_ + slot.size - 1) & ~(slot.size - 1);
            nextBarAddress_ = address + slot.size;
            std::uint32_t low = static_cast<std::uint32_t>(address) | (slot.is64Bit ? 0x4 : 0x0);
            std::memcpy(&function.config_[kernel::PCI_CFG_BAR0 + 4 * i], &low, 4);
            if (slot.is64Bit) {
                std::uint32_t high = static_cast<std::uint32_t>(address >> 32);
                std::memcpy(&function.config_[kernel::PCI_CFG_BAR0 + 4 * (i + 1)], &high, 4);
            }
        }
        function.config_[kernel::PCI_CFG_INTERRUPT_LINE] = static_cast<std::uint8_t>(lineNumber);
        function.config_[kernel::PCI_CFG_INTERRUPT_PIN] = 1;  // INTA#
        // Firmware turns memory decoding on; bus mastering is the host's to enable.
        function.config_[kernel::PCI_CFG_COMMAND] |= kernel::PCI_COMMAND_MEMORY_SPACE;
        plugged_.push_back(&function);
    }
    function.Attach(this, device, functionNumber, &line);
    function.UpdateLine();
    kernel::HardwareBus::Instance().Add(&function);
}

void Bus::Unplug(Function& function) {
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

}  // namespace simpci
