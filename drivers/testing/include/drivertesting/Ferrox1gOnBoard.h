// The first-generation board's start for tests, benches and fuzzers: the fxtrunnel
// driver over a simulated board, and its FPGA configured from a bitstream through the
// board's request 0x80E.
#pragma once

#include <drivertesting/DeviceRequests.h>
#include <drivertesting/DriverOnBoard.h>
#include <ferrox1g/Ferrox1gRegisters.h>
#include <simchips/FpgaConfigPort.h>
#include <simferrox1g/Ferrox1gBoard.h>

#include <cstdint>
#include <vector>

namespace drivertesting {

inline constexpr const char* kFx1gModule = "fxtrunnel";

inline NTSTATUS PlugAndLoadFx1g(simpci::Bus& bus, simfx1g::Ferrox1gBoard& board, kernel::KernelHost& host,
    std::string* error, const Placement& at = {})
{
    return PlugAndLoad(bus, board, host, kFx1gModule, error, at);
}

// A bitstream the simulated board's configuration port takes whole.
inline std::vector<std::uint8_t> Fx1gBitstream(std::uint32_t designId = 0x1A)
{
    return simchips::FpgaConfigPort::MakeBitstream(designId, { 0x10, 0x20, 0x30, 0x40, 0x50 });
}

// Configures the board through 0x80E on an open board device, as the driver library
// does; it stays configured while the handle stays open. True when the request
// succeeded.
inline bool ApplyFx1gBitstream(HANDLE device, const std::vector<std::uint8_t>& bitstream = Fx1gBitstream())
{
    return ApplyFirmwareImage(device, bitstream);
}

} // namespace drivertesting
