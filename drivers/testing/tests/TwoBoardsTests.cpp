// Two boards of one kind, each on a bus of its own number at the same device number,
// served by one driver: two devices, each at its own board's location and reading its
// own board's registers.
#include <drivertesting/Ferrox2gOnBoard.h>
#include <ferrox2g/Ferrox2gRegisters.h>
#include <lumaproto/BoardProtocol.h>
#include <simferrox2g/FpgaShortcut.h>
#include <win32/Clock.h>
#include <win32/FileIo.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace drivertesting {
namespace {

TEST(TwoBoards, OneDriverServesTwoBoardsOfOneKindOnTwoBuses)
{
    FindDriverModules();
    win32::VirtualClock clock;
    win32::ScopedClock useClock { clock };
    simpci::Bus buses[2] = { simpci::Bus(0), simpci::Bus(1) };
    simfx2g::Ferrox2gBoard boards[2];
    const std::uint32_t designs[2] = { 0x2B, 0x3C };
    kernel::KernelHost host;
    for (unsigned b = 0; b < 2; ++b) {
        buses[b].Plug(boards[b], 1, 0, 3 + b);
        SetBusMaster(boards[b], true);
        ASSERT_TRUE(simfx2g::ConfigureFpgaDirectly(boards[b], designs[b]));
    }
    std::string error;
    ASSERT_EQ(host.Load(kFxb2Module, { MatchOf(boards[0]) }, &error), STATUS_SUCCESS) << error;

    bool seen[2] = {};
    for (unsigned index = 0; index < 2; ++index) {
        const std::string name = "\\\\.\\fxb2" + std::to_string(index);
        HANDLE device
            = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << name;
        std::uint32_t location[2] = {};
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(device, lumaproto::Code(lumaproto::kGetPciLocation), nullptr, 0, location,
            sizeof location, &returned, nullptr))
            << name;
        const std::uint32_t bus = location[0];
        ASSERT_LT(bus, 2u) << name;
        EXPECT_FALSE(seen[bus]) << name << ": two devices at one location";
        seen[bus] = true;
        // Its register reads reach the board on that bus, whose FPGA holds its own design.
        const std::uint32_t offset = static_cast<std::uint32_t>(fx2g::FX2G_REG_DESIGN_ID);
        std::uint32_t value = 0;
        ASSERT_TRUE(DeviceIoControl(device, lumaproto::Code(lumaproto::kReadRegister),
            const_cast<std::uint32_t*>(&offset), sizeof offset, &value, sizeof value, &returned, nullptr))
            << name;
        EXPECT_EQ(value, designs[bus]) << name;
        CloseHandle(device);
    }
    EXPECT_TRUE(seen[0] && seen[1]);
    host.Unload(kFxb2Module);
}

} // namespace
} // namespace drivertesting
