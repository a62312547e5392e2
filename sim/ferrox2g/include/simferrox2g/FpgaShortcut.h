// Configures a simulated board's FPGA straight through its configuration port, so that
// the register window is live without the driver's firmware path: for the tests,
// benchmarks and fuzzers whose requests need a configured board.
#pragma once

#include <simchips/FpgaConfigPort.h>
#include <simferrox2g/Ferrox2gBoard.h>

#include <cstdint>
#include <vector>

namespace simfx2g {

// True when the board reports itself configured afterwards.
inline bool ConfigureFpgaDirectly(Ferrox2gBoard& board, std::uint32_t designId = 0x2B)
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
    return board.FpgaConfigured();
}

} // namespace simfx2g
