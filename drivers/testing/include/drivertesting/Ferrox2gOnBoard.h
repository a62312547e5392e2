// The second-generation board's start for benches and fuzzers: the fxb2 driver over a
// simulated board in slot 1, and its firmware applied through the board's request.
#pragma once

#include <drivertesting/DeviceRequests.h>
#include <drivertesting/DriverOnBoard.h>
#include <ferrox2g/Ferrox2gRegisters.h>
#include <kernel/Hardware.h>
#include <simchips/KpxBuilder.h>
#include <simferrox2g/Ferrox2gBoard.h>
#include <simferrox2g/FpgaShortcut.h>

#include <cstdint>
#include <vector>

namespace drivertesting {

inline constexpr const char* kFxb2Module = "fxb2";

inline NTSTATUS PlugAndLoadFxb2(
    simpci::Bus& bus, simfx2g::Ferrox2gBoard& board, kernel::KernelHost& host, std::string* error)
{
    return PlugAndLoad(bus, board, host, kFxb2Module, error);
}

// A container whose only entry configures the FPGA of `board` as design `designId`.
inline std::vector<std::uint8_t> Fxb2Container(simfx2g::Ferrox2gBoard& board, std::uint32_t designId = 0x2B)
{
    std::uint32_t subsystem = 0;
    board.ReadConfig(kernel::PCI_CFG_SUBSYSTEM_VENDOR_ID, 4, subsystem);
    return simchips::KpxBuilder()
        .Add(simfx2g::FpgaEntry(designId, designId, (subsystem >> 16) | (subsystem & 0xFFFF) << 16))
        .Build();
}

// Applies the firmware through 0x80E on an open board device, as the driver library
// does; it stays applied while the handle stays open. True when the request succeeded.
inline bool ApplyFxb2Firmware(HANDLE device, simfx2g::Ferrox2gBoard& board)
{
    return ApplyFirmwareImage(device, Fxb2Container(board));
}

} // namespace drivertesting
