// What benches, fuzzers and tests do to run a driver module on a simulated board: find
// the built modules, plug the board with bus mastering on, and load the module for the
// board's own ids. This library stands above both the board models and the drivers;
// neither of them includes it.
#pragma once

#include <kernel/KernelHost.h>
#include <kernel/ntddk.h>
#include <simpci/Bus.h>
#include <simpci/Function.h>

#include <cstdint>
#include <string>

namespace drivertesting {

// Lets the kernel host find the driver modules: the build's bin folder, and the
// program's own folder.
void FindDriverModules();

// The ids a driver is installed for, read from the board's configuration space; with
// `withSubsystem`, the subsystem ids too (one build per board model).
kernel::PciMatch MatchOf(simpci::Function& board, bool withSubsystem = false);

void SetBusMaster(simpci::Function& board, bool on);

// Where and how a board goes on the bus: device `slot`, function 0, line slot + 2.
struct Placement {
    std::uint32_t slot = 1;
    bool busMaster = true;
};

// Plugs `board` on `bus` as `at` says and loads `module` for the board's ids. The load
// status; `error` holds the host's reason when it fails.
NTSTATUS PlugAndLoad(simpci::Bus& bus, simpci::Function& board, kernel::KernelHost& host,
    const std::string& module, std::string* error, const Placement& at = {});

} // namespace drivertesting
