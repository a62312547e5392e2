// Resource requirements and the arbiter (ResourceArbiter.cpp), for the host's START.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <kernel/Hardware.h>
#include <kernel/ntddk.h>

namespace kernel::detail {

struct Placement {
    unsigned bar;
    std::uint64_t address;
};

// What the arbiter chose from one alternative list.
struct Assignment {
    std::vector<Placement> bars;
    bool interrupt = false;
};

// What the function asks for, as the PnP manager hands it to the FILTER request: one
// alternative list, per BAR its range (anywhere in its kind of space, aligned to its
// size), then its line. From pool: the driver may free it and hand back another.
PIO_RESOURCE_REQUIREMENTS_LIST BuildRequirements(HardwareFunction* function);
// The first alternative list the function fits, or why none does. The list came back
// from a driver: its lengths are checked before anything in it is read.
std::optional<Assignment> Arbitrate(
    HardwareFunction* function, const IO_RESOURCE_REQUIREMENTS_LIST* list, std::string& why);
// Moves the function's BARs where the arbiter placed them.
void ProgramBars(HardwareFunction* function, const Assignment& assignment);

} // namespace kernel::detail
