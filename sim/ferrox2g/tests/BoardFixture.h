// One simulated second-generation board on a bus with a virtual clock, reached as the
// kernel layer reaches it: through its windows and configuration space.
#pragma once

#include <chips/BusBridgeRegisters.h>
#include <simferrox2g/Ferrox2gBoard.h>
#include <simpci/Bus.h>
#include <win32/Clock.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace simfx2g::testing {

class BoardTest : public ::testing::Test {
protected:
    explicit BoardTest(const fx2g::ModelRow& model = fx2g::FX2G_MODELS[0])
        : board(model)
    {
    }
    void SetUp() override { bus.Plug(board, 4, 0, 9); }

    std::uint32_t Read(unsigned window, std::uint64_t offset, unsigned width = 4)
    {
        auto value = board.Window(window)->Read(offset, width);
        EXPECT_TRUE(value.has_value()) << "read of 0x" << std::hex << offset << " in window " << window;
        return value.value_or(0xDEADBEEF);
    }
    void Write(unsigned window, std::uint64_t offset, std::uint32_t value, unsigned width = 4)
    {
        EXPECT_TRUE(board.Window(window)->Write(offset, width, value))
            << "write of 0x" << std::hex << offset << " in window " << window;
    }
    void Advance(std::int64_t ns)
    {
        clock.AdvanceBy(ns);
        kernel::HardwareBus::Instance().RunDue(clock.Now());
    }
    bool LineUp() { return bus.LineAt(9).IsAsserted(); }
    // Feeds a stream through the PCI bridge as its driver does: start pulse with the
    // end line low, bytes, end line high.
    void ConfigureThroughPciBridge(const std::vector<std::uint8_t>& stream)
    {
        using namespace pcibridge;
        Write(0, PB_REG_CONTROL, PB_CTRL_CONFIG_START_PULSE);
        Write(0, PB_REG_CONTROL, PB_CTRL_CONFIG_START_RELEASE);
        Write(0, PB_REG_CONTROL, PB_CTRL_CONFIG_END_LOW);
        for (std::uint8_t byte : stream)
            Write(0, PB_REG_CONFIG_DATA, byte);
        Write(0, PB_REG_CONTROL, PB_CTRL_CONFIG_END_HIGH);
    }
    void Configure(std::uint32_t design = 0x00B2D001)
    {
        ConfigureThroughPciBridge(simchips::FpgaConfigPort::MakeBitstream(design, { 1, 2, 3 }));
        ASSERT_TRUE(board.FpgaConfigured());
    }

    win32::VirtualClock clock { 1'000'000 };
    win32::ScopedClock useClock { clock };
    simpci::Bus bus;
    Ferrox2gBoard board;
};

} // namespace simfx2g::testing
