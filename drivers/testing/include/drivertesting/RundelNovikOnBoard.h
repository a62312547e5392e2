// The Rundel-Novik board's start for tests, benches and fuzzers: a module of the family
// over a simulated board, and the board's FPGA configured straight through its
// configuration port (the bridge's program pulse, then the bytes) when a request needs
// a live register window without the driver's 0x80E.
#pragma once

#include <chips/BusBridgeRegisters.h>
#include <drivertesting/DriverOnBoard.h>
#include <rundelnovik/RundelNovikRegisters.h>
#include <simchips/FpgaConfigPort.h>
#include <simrundelnovik/RundelNovikBoard.h>

#include <cstdint>
#include <string>
#include <vector>

namespace drivertesting {

inline constexpr const char* kRundelModule = "rundel";
inline constexpr const char* kKesperModule = "kesper";

inline NTSTATUS PlugAndLoadRundelNovik(simpci::Bus& bus, simrn::RundelNovikBoard& board,
    kernel::KernelHost& host, std::string* error, const std::string& module = kRundelModule,
    const Placement& at = {})
{
    return PlugAndLoad(bus, board, host, module, error, at);
}

// The simulation's bitstream of `designId`, as user mode hands it to 0x80E.
inline std::vector<std::uint8_t> RundelNovikBitstream(std::uint32_t designId = 0x5A)
{
    return simchips::FpgaConfigPort::MakeBitstream(designId, { 0x52, 0x4E, 1, 2, 3 });
}

// True when the board reports itself configured afterwards.
inline bool ConfigureRundelNovikFpga(simrn::RundelNovikBoard& board, std::uint32_t designId = 0x5A)
{
    board.WithFpga([&](simchips::FpgaConfigPort& port) {
        port.Program();
        for (std::uint8_t byte : RundelNovikBitstream(designId))
            port.WriteByte(byte);
    });
    return board.FpgaConfigured();
}

} // namespace drivertesting
