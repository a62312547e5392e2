// Configures a simulated board's FPGA straight through its configuration port, so that
// the register window is live without the driver's firmware path: for the tests,
// benchmarks and fuzzers whose requests need a configured board.
#pragma once

#include <ferrox2g/Ferrox2gRegisters.h>
#include <simchips/FpgaConfigPort.h>
#include <simchips/KpxBuilder.h>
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

// A firmware container's entry for the board's FPGA, by the driver's road: the sim's
// bitstream of `designId`, done once the design-id register reads `doneValue` (a test
// may make the two differ), for the boards of `subsystemIds` (subsystem | subsystem
// vendor << 16).
inline simchips::KpxBuilder::Entry FpgaEntry(
    std::uint32_t designId, std::uint32_t doneValue, std::uint32_t subsystemIds)
{
    simchips::KpxBuilder::Entry entry;
    entry.pciIds = fx2g::FX2G_DEVICE_ID | std::uint32_t { fx2g::FX2G_VENDOR_ID } << 16;
    entry.subsystemIds = subsystemIds;
    entry.kind = 1;
    entry.configRegister = static_cast<std::uint32_t>(fx2g::FX2G_REG_CONFIG_DATA);
    entry.waitMicroseconds = 100;
    entry.doneWindow = 1;
    entry.doneOffset = static_cast<std::uint32_t>(fx2g::FX2G_REG_DESIGN_ID);
    entry.doneMask = 0xFFFFFFFF;
    entry.doneValue = doneValue;
    entry.payload = simchips::FpgaConfigPort::MakeBitstream(designId, { 9, 8, 7, 6, 5 });
    return entry;
}

} // namespace simfx2g
