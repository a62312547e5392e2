// The Q3 board's start for tests, benches and fuzzers: a module of the family over a
// simulated board of its row, and firmware containers the board takes (an FPGA entry
// whose bitstream its configuration port accepts, a board-memory image, a PSoC entry).
#pragma once

#include <chips/BusBridgeRegisters.h>
#include <drivertesting/DeviceRequests.h>
#include <drivertesting/DriverOnBoard.h>
#include <kernel/Hardware.h>
#include <q3/Q3Registers.h>
#include <simchips/FpgaConfigPort.h>
#include <simchips/KpxBuilder.h>
#include <simq3/Q3Board.h>

#include <cstdint>
#include <vector>

namespace drivertesting {

inline constexpr const char* kLastrumModule = "lastrum";

inline NTSTATUS PlugAndLoadQ3(simpci::Bus& bus, simq3::Q3Board& board, kernel::KernelHost& host,
    std::string* error, const Placement& at = {})
{
    return PlugAndLoad(bus, board, host, std::string(board.Model().driver), error, at);
}

// The ids an entry names for a board of `row` (device | vendor << 16, subsystem |
// subsystem vendor << 16).
inline std::uint32_t Q3PciIds(const q3::ModelRow& row)
{
    return static_cast<std::uint32_t>(row.deviceId) | static_cast<std::uint32_t>(row.vendorId) << 16;
}
inline std::uint32_t Q3SubsystemIds(const q3::ModelRow& row)
{
    return static_cast<std::uint32_t>(row.subsystemId)
        | static_cast<std::uint32_t>(row.subsystemVendorId) << 16;
}

// An FPGA entry for a board of `row`: its bitstream into the configuration port, done
// in the bridge's control bit 17.
inline simchips::KpxBuilder::Entry Q3FpgaEntry(const q3::ModelRow& row, std::uint32_t designId = 0xC3)
{
    simchips::KpxBuilder::Entry entry;
    entry.pciIds = Q3PciIds(row);
    entry.subsystemIds = Q3SubsystemIds(row);
    entry.kind = 1;
    entry.configRegister = static_cast<std::uint32_t>(q3::Q3_REG_CONFIG_DATA);
    entry.waitMicroseconds = 100;
    entry.doneWindow = q3::Q3_WINDOW_BRIDGE;
    entry.doneOffset = static_cast<std::uint32_t>(regblock::RB_REG_CONTROL);
    entry.doneMask = regblock::RB_CTRL_FPGA_DONE;
    entry.doneValue = regblock::RB_CTRL_FPGA_DONE;
    entry.payload = simchips::FpgaConfigPort::MakeBitstream(designId, { 0x51, 0x33 });
    return entry;
}

// A board-memory image of `bytes` bytes at `address`, its handshake on the board's
// image registers.
inline simchips::KpxBuilder::Entry Q3ImageEntry(
    const q3::ModelRow& row, std::uint32_t address, std::uint32_t bytes, std::uint32_t pollUs = 1000)
{
    simchips::KpxBuilder::Entry entry;
    entry.pciIds = Q3PciIds(row);
    entry.subsystemIds = Q3SubsystemIds(row);
    entry.kind = q3::Q3_KPX_KIND_IMAGE;
    entry.configRegister = address;
    entry.waitMicroseconds = pollUs;
    entry.doneWindow = q3::Q3_WINDOW_REGISTERS;
    entry.doneOffset = static_cast<std::uint32_t>(q3::Q3_REG_IMAGE_DONE);
    entry.doneMask = q3::Q3_IMAGE_DONE;
    entry.doneValue = q3::Q3_IMAGE_DONE;
    entry.startWindow = q3::Q3_WINDOW_REGISTERS;
    entry.startOffset = static_cast<std::uint32_t>(q3::Q3_REG_IMAGE_START);
    entry.startValue = 1;
    entry.payload.resize(bytes);
    for (std::uint32_t i = 0; i < bytes; ++i)
        entry.payload[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return entry;
}

// A container whose only entry configures the FPGA of a board of `row`.
inline std::vector<std::uint8_t> Q3Container(const q3::ModelRow& row, std::uint32_t designId = 0xC3)
{
    return simchips::KpxBuilder().Add(Q3FpgaEntry(row, designId)).Build();
}

// Applies the firmware through 0x80E on an open board device, as the driver library
// does; it stays applied while the handle stays open. True when the request succeeded.
inline bool ApplyQ3Firmware(HANDLE device, const q3::ModelRow& row)
{
    return ApplyFirmwareImage(device, Q3Container(row));
}

} // namespace drivertesting
