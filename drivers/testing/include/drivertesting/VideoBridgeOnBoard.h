// The video-bridge boards' start for tests, benches and fuzzers: a build's module over a
// simulated board, and the board configured straight through its FPGA port with the
// bridge's interrupt enables the firmware load would write, so that the board's
// registers and line are live without the firmware path.
#pragma once

#include <drivertesting/DriverOnBoard.h>
#include <kernel/Hardware.h>
#include <simchips/FpgaConfigPort.h>
#include <simvideobridge/VideoBridgeBoard.h>
#include <videobridge/VideoBridgeRegisters.h>

#include <cstdint>
#include <string>
#include <vector>

namespace drivertesting {

inline constexpr const char* kWispelModule = "wispel";
inline constexpr const char* kHobrathModule = "hobrath";

// Plugs `board` and loads its build's module for its ids.
inline NTSTATUS PlugAndLoadVideoBridge(simpci::Bus& bus, simvb::VideoBridgeBoard& board,
    kernel::KernelHost& host, std::string* error, const Placement& at = {})
{
    return PlugAndLoad(bus, board, host, std::string(board.Build().driver), error, at);
}

// True when the board reports itself configured afterwards.
inline bool ConfigureVideoBridgeDirectly(simvb::VideoBridgeBoard& board, std::uint32_t designId = 0xB8)
{
    const std::vector<std::uint8_t> stream
        = simchips::FpgaConfigPort::MakeBitstream(designId, { 1, 2, 3, 4 });
    board.WithFpga([&](simchips::FpgaConfigPort& port) {
        port.Program();
        port.SetEndLine(false);
        for (std::uint8_t byte : stream)
            port.WriteByte(byte);
        port.SetEndLine(true);
    });
    if (!board.FpgaConfigured())
        return false;
    board.BridgeWindow().Write(regblock::RB_REG_INTERRUPT, 4, vbr::VB_BRIDGE_INT_ENABLES);
    board.RegisterWindow().Write(vbr::VB_REG_CONTROL, 4, vbr::VB_CONTROL_START);
    return true;
}

} // namespace drivertesting
