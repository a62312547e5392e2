// The simulated PCI bus: the functions plugged on it, their interrupt lines, the
// device-event queue and the policy of the host's physical memory. Plugging assigns
// a location, BAR addresses and a line, and makes the function visible to the kernel
// layer; a function must be unplugged before it is destroyed (the bus unplugs what is
// left when it goes).
#pragma once

#include "simpci/EventQueue.h"
#include "simpci/Function.h"
#include "simpci/Line.h"

#include <kernel/PhysicalMemory.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace simpci {

class Bus {
public:
    // Functions plugged here answer bus number `number`: two buses of their own numbers
    // carry boards of one kind at the same device numbers, each at its own location.
    explicit Bus(std::uint32_t number = 0);
    std::uint32_t Number() const { return number_; }
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Where the host's frames fall on the bus for later allocations: consecutive or
    // scattered, below or above 4 GiB, frame and map-register limits.
    void SetMemoryPolicy(const kernel::MemoryPolicy& policy);

    // Places the function at (device, function), gives its BARs addresses and drives
    // line `lineNumber` with it. Each BAR goes at the lowest free address aligned to
    // its size that no other function on the bus decodes, in the windows of
    // kernel/Hardware.h: memory BARs below 4 GiB (64-bit ones too, as firmware does),
    // I/O BARs in port space. A function that does not fit throws.
    void Plug(
        Function& function, std::uint32_t device, std::uint32_t functionNumber, std::uint32_t lineNumber);
    void Unplug(Function& function);

    Line& LineAt(std::uint32_t number);
    EventQueue& Events() { return events_; }

private:
    std::uint32_t number_;
    std::mutex lock_;
    EventQueue events_;
    std::map<std::uint32_t, std::unique_ptr<Line>> lines_;
    std::vector<Function*> plugged_;
};

} // namespace simpci
