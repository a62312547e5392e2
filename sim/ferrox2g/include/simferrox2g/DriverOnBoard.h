// The benchmarks' and request fuzzer's start: a simulated second-generation board in
// slot 1 of a bus, bus mastering on, and the fxb2 driver loaded over it.
#pragma once

#include <ferrox2g/Ferrox2gRegisters.h>
#include <kernel/Hardware.h>
#include <kernel/KernelHost.h>
#include <simferrox2g/Ferrox2gBoard.h>
#include <simpci/Bus.h>

#include <cstdint>
#include <string>

namespace simfx2g {

// The driver's load status; `error` holds the host's reason when it fails.
inline NTSTATUS PlugAndLoadFxb2(
    simpci::Bus& bus, Ferrox2gBoard& board, kernel::KernelHost& host, std::string* error)
{
    bus.Plug(board, 1, 0, 3);
    std::uint32_t command = 0;
    board.ReadConfig(kernel::PCI_CFG_COMMAND, 2, command);
    board.WriteConfig(kernel::PCI_CFG_COMMAND, 2, command | kernel::PCI_COMMAND_BUS_MASTER);
    kernel::PciMatch match;
    match.vendor = fx2g::FX2G_VENDOR_ID;
    match.device = fx2g::FX2G_DEVICE_ID;
    return host.Load("fxb2", { match }, error);
}

} // namespace simfx2g
